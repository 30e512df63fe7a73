#include "ParallelSledTransferEngine.h"

#include "LocalFileProvider.h"
#include "SFTPTestSupport.h"
#include "SledLandingRecords.h"
#include "SledLeftoverTestSupport.h"
#include "SledTemporaryFileName.h"
#include "VornFileIO.h"
#include "VornTestFuseView.h"
#include "VornTestSpawn.h"
#include "VornTestSupport.h"
#include "VornUUID.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A copy over an existing file killed (SIGKILL) in the middle of it, while it writes or once its
// copy is written and about to be read back, leaves nothing of the program's in the folder once
// the program starts again or writes into that folder again: on this disk, through bindfs, sshfs
// and rclone's mount with its write cache. The name holds the old file or the whole new one, and a
// file another program left under a name like the program's own stays. The copying process is
// this binary started again in a helper role, held at the chosen point (by its own progress
// callback, or by a source that waits in the middle of its read) until the test kills it.

namespace fs = std::filesystem;

namespace {

constexpr const char* roleVariable = "VORN_KILLED_COPY_ROLE";
constexpr const char* sourceVariable = "VORN_KILLED_COPY_SOURCE";
constexpr const char* destinationVariable = "VORN_KILLED_COPY_DESTINATION";
constexpr const char* pausedVariable = "VORN_KILLED_COPY_PAUSED";

// Says the copy reached its point, then waits there to be killed.
[[noreturn]] void holdHere() {
    const std::string paused = std::getenv(pausedVariable);
    std::ofstream(paused + ".partial") << "paused";
    fs::rename(paused + ".partial", paused);
    for (;;) {
        ::pause();
    }
}

const bool helperRole = [] {
    const char* role = std::getenv(roleVariable);
    if (role == nullptr) {
        return false;
    }
    const std::string which = role;
    const fs::path destination = std::getenv(destinationVariable);
    if (which == "start") {
        // What the program does when it starts.
        sledRemoveRecordedLeftovers();
        std::_Exit(0);
    }
    if (which == "sweep") {
        // A fresh instance about to write into the destination's folder.
        sledRemoveStaleSiblings(destination);
        std::_Exit(0);
    }
    const fs::path source = std::getenv(sourceVariable);
    if (which == "engine" || which == "engineHeld") {
        SledTransferJobSpec job{VornUUID::random(), destination.filename().string(), source.string(),
                                destination.string(), static_cast<std::int64_t>(fs::file_size(source)),
                                SledTransferDirection::localCopy};
        job.destinationRoot = destination.parent_path().string();
        // engineHeld: held once the copy is written beside the destination, before it is read back.
        const bool holdWhenWritten = which == "engineHeld";
        ParallelSledTransferEngine().executeBatch(
            {job}, LocalFileProvider(), LocalFileProvider(), 1, true,
            [&](const VornUUID&, SledTransferStatus status, std::int64_t done, std::int64_t total,
                const std::optional<std::string>&, bool, const std::optional<std::string>&) {
                if (holdWhenWritten && status == SledTransferStatus::transferring && total > 0 && done == total) {
                    holdHere();
                }
            });
        std::_Exit(3);  // never reached the point
    }
    if (which == "downloadWriting" || which == "downloadLanded") {
        // A download from the SFTP server (its path there as `source`): held while sftp writes its
        // file beside the destination, or once that file is renamed onto the landing name and is
        // about to be read back.
        const bool whileWriting = which == "downloadWriting";
        SledTransferJobSpec job{VornUUID::random(), destination.filename().string(), source.string(),
                                destination.string(), 6 << 20, SledTransferDirection::download};
        job.destinationRoot = destination.parent_path().string();
        ParallelSledTransferEngine().executeBatch(
            {job}, sftpTestProvider(), LocalFileProvider(), 1, true,
            [&](const VornUUID&, SledTransferStatus status, std::int64_t done, std::int64_t,
                const std::optional<std::string>&, bool, const std::optional<std::string>&) {
                if (whileWriting ? status == SledTransferStatus::transferring && done > 0
                                 : status == SledTransferStatus::verifying) {
                    holdHere();
                }
            });
        std::_Exit(3);
    }
    if (which == "provider") {
        // The local provider's copy (sending a file, the editor's save), held by its source.
        LocalFileProvider().uploadFile(source, destination.string(), std::nullopt, {}, {});
        std::_Exit(3);
    }
    std::_Exit(2);
}();

using FuseKind = std::optional<VornTestFuseView::Kind>;

// Runs this binary as a fresh instance in `role` and waits for it to end.
void runFreshInstance(const std::string& role, const fs::path& destination) {
    const int status = vornRunThisProgramAgain({{roleVariable, role}, {destinationVariable, destination.string()}});
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

struct Case {
    const char* label;
    const char* role;       // engine, engineHeld, provider, downloadWriting or downloadLanded
    bool sourcePauses;      // held by its source in the middle of its read
    FuseKind folder;        // the destination's folder: this disk, or a view
    const char* nextRun;    // "start" or "sweep"
};

std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.label; }

void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

std::vector<Case> cases() {
    using Kind = VornTestFuseView::Kind;
    return {
        // The engine's copy, held once its copy is written beside the destination.
        {"EngineWrittenLocal", "engineHeld", false, FuseKind(), "sweep"},
        {"EngineWrittenLocalAtStart", "engineHeld", false, FuseKind(), "start"},
        {"EngineWrittenBindfs", "engineHeld", false, Kind::bindfs, "start"},
        {"EngineWrittenSshfs", "engineHeld", false, Kind::sshfsProftpd, "sweep"},
        {"EngineWrittenRcloneWrites", "engineHeld", false, Kind::rcloneWrites, "start"},
        // The engine's copy, held while it reads its source.
        {"EngineReadingLocal", "engine", true, FuseKind(), "start"},
        // The local provider's copy (sending, saving), held half written.
        {"ProviderWritingLocal", "provider", true, FuseKind(), "sweep"},
        {"ProviderWritingBindfs", "provider", true, Kind::bindfs, "start"},
        {"ProviderWritingSshfs", "provider", true, Kind::sshfsProftpd, "sweep"},
        {"ProviderWritingRcloneWrites", "provider", true, Kind::rcloneWrites, "sweep"},
        // A download from an SFTP server, held while sftp writes, or once landed.
        {"DownloadWritingLocal", "downloadWriting", false, FuseKind(), "sweep"},
        {"DownloadWritingBindfs", "downloadWriting", false, Kind::bindfs, "start"},
        {"DownloadWritingRcloneWrites", "downloadWriting", false, Kind::rcloneWrites, "sweep"},
        {"DownloadLandedSshfs", "downloadLanded", false, Kind::sshfsProftpd, "start"},
        {"DownloadLandedLocal", "downloadLanded", false, FuseKind(), "start"},
    };
}

}  // namespace

class KilledCopy : public testing::TestWithParam<Case> {};

TEST_P(KilledCopy, LeavesNothingOfItsOwnAfterTheNextRunAndTheNameHoldsAWholeFile) {
    (void)helperRole;
    const Case& c = GetParam();
    const VornTestTempDir state;
    const VornScopedEnv stateHome("XDG_STATE_HOME", state.path().string());
    const VornTestTempDir here;
    std::optional<VornTestFuseView> view;
    if (c.folder) {
        view.emplace(*c.folder);
        VORN_REQUIRE_FUSE_VIEW(*view);
    }
    const fs::path folder = view ? view->path() : here / "folder";
    fs::create_directories(folder);
    const fs::path destination = folder / "big.bin";
    const std::string old = "the file that was there";
    std::ofstream(destination, std::ios::binary) << old;

    const std::string bytes = vornTestBytes(6 << 20, 7);
    std::optional<VornTestFuseView> source;
    fs::path sourceFile = here.write("source/big.bin", bytes);
    std::optional<VornTestTempDir> onServer;
    if (std::string(c.role).starts_with("download")) {
        VORN_REQUIRE_SERVICE("sshd");
        // The login reads it where it lies on this machine.
        onServer.emplace();
        fs::permissions(onServer->path(), fs::perms(0755), fs::perm_options::replace);
        sourceFile = onServer->write("big.bin", bytes);
        fs::permissions(sourceFile, fs::perms(0644), fs::perm_options::replace);
    }
    if (c.sourcePauses) {
        source.emplace(here / "source", VornTestFuseView::Kind::pausesReading);
        VORN_REQUIRE_FUSE_VIEW(*source);
        sourceFile = source->path() / "big.bin";
    }

    const fs::path paused = here / "paused";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const pid_t copier = vornSpawnWithEnvironment({self, "--gtest_filter=-*"}, {{roleVariable, c.role},
                                                                               {sourceVariable, sourceFile.string()},
                                                                               {destinationVariable, destination.string()},
                                                                               {pausedVariable, paused.string()}});
    ASSERT_GT(copier, 0);
    // Only a broken build never gets there: a bound on giving up, not on the copy's speed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    const auto reached = [&] { return source ? source->pausedReading() : fs::exists(paused); };
    while (!reached() && std::chrono::steady_clock::now() < giveUp && ::waitpid(copier, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool wasThere = reached();
    ::kill(copier, SIGKILL);
    // A reader held inside the kernel may wait there unkillable until its read is answered; the
    // kill is already pending, so it ends as that read returns, before it writes another byte.
    if (source) {
        source->letReadingGo();
    }
    ::waitpid(copier, &status, 0);
    ASSERT_TRUE(wasThere) << "the copy never reached its point";

    // Another program's file under a name like the program's own, and one named as this program
    // names its copies: neither is recorded as the program's, and both stay.
    const std::string lookAlikes[] = {sledSiblingName("big.bin", "nolock"), sledSiblingName("big.bin", "nolock", "")};
    for (const std::string& name : lookAlikes) {
        std::ofstream(folder / name) << "another program's";
    }

    ASSERT_NO_FATAL_FAILURE(runFreshInstance(c.nextRun, destination));

    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        left.insert(entry.path().filename().string());
    }
    const std::set<std::string> expected = {"big.bin", lookAlikes[0], lookAlikes[1]};
    EXPECT_EQ(left, expected);
    const std::string now = vornReadFile(destination);
    EXPECT_TRUE(now == old || now == bytes) << "the name holds " << now.size() << " bytes of something else";
    for (const std::string& name : lookAlikes) {
        EXPECT_EQ(vornReadFile(folder / name), "another program's");
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledCopy, testing::ValuesIn(cases()), caseName);
