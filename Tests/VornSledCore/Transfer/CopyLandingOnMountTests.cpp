#include "ParallelSledTransferEngine.h"

#include "LocalFileProvider.h"
#include "VornChecksum.h"
#include "VornFileIO.h"
#include "VornTestFuseView.h"
#include "VornTestSupport.h"
#include "VornUniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// A copy that lands on a mounted folder is given its final name last, and is counted copied only
// when that name then shows it. rclone's mount with its cache shows a renamed file under a new inode
// or with another fraction of a second in its time: the name is then read, and holds the bytes
// written. davfs2 shows a file 0 bytes long until it is closed, and once its times are set, until it
// is renamed: the size that counts is the count written. A file of another writer that took the
// name is never counted, whatever its size and time.

namespace fs = std::filesystem;

namespace {

std::string testName(const testing::TestParamInfo<VornTestFuseView::Kind>& info) {
    return VornTestFuseView::name(info.param);
}

}  // namespace

class CopiesIntoALateMount : public testing::TestWithParam<VornTestFuseView::Kind> {};

// 60 single copies from this disk into each of rclone's mounts and into davfs2, four at a time as
// the engine runs them: every one is counted copied and verified, and once the view is mounted
// again the store behind it holds each whole. On rclone one copy in five was counted failed while
// its name showed it under a new inode or time, and on davfs2 every one, refused on the size 0 it
// showed before its close: a count of 60 shows either fault on every run.
TEST_P(CopiesIntoALateMount, SixtySingleCopiesAreCountedCopiedAndWholeAfterARemount) {
    VornTestFuseView view(GetParam());
    VORN_REQUIRE_FUSE_VIEW(view);
    constexpr int copies = 60;
    const VornTestTempDir here;
    std::vector<SledTransferJobSpec> jobs;
    std::vector<std::string> digests;
    for (int index = 0; index < copies; ++index) {
        const std::string name = "copy-" + std::to_string(index) + ".bin";
        const std::string bytes = vornTestBytes(65'536 + static_cast<std::size_t>(index), static_cast<unsigned>(index));
        digests.push_back(VornSHA256::hexDigest(bytes));
        SledTransferJobSpec job{VornUUID::random(), name, here.write(name, bytes).string(), (view / name).string(),
                                static_cast<std::int64_t>(bytes.size()), SledTransferDirection::localCopy};
        job.destinationRoot = view.path().string();
        jobs.push_back(std::move(job));
    }

    const std::vector<SledTransferJobResult> results =
        ParallelSledTransferEngine().executeBatch(jobs, LocalFileProvider(), LocalFileProvider(), 4, true, {});
    ASSERT_EQ(results.size(), jobs.size());
    int counted = 0;
    for (const SledTransferJobResult& result : results) {
        EXPECT_TRUE(result.success && result.isVerified) << result.errorMessage.value_or("not verified");
        counted += result.success && result.isVerified ? 1 : 0;
    }
    EXPECT_EQ(counted, copies);

    ASSERT_TRUE(view.remount()) << view.failure();
    for (int index = 0; index < copies; ++index) {
        const fs::path stored = view.source() / jobs[static_cast<std::size_t>(index)].fileName;
        EXPECT_EQ(VornChecksum::sha256(stored), digests[static_cast<std::size_t>(index)]) << stored;
    }
    for (const auto& item : fs::directory_iterator(view.source())) {
        // Apache's WebDAV share keeps its own records of the folder in ".DAV".
        const std::string name = item.path().filename().string();
        EXPECT_TRUE(name.front() != '.' || name == ".DAV") << "left behind: " << item.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Mounts, CopiesIntoALateMount, testing::ValuesIn(VornTestFuseView::lateKinds()), testName);

class CopyNameOnEveryView : public testing::TestWithParam<VornTestFuseView::Kind> {};

// The check every landing on this disk passes (engine copies and downloads, LAN receives, the
// editor's save, the local provider's copies and moves), on every view: a copy written under a
// hidden name, read and renamed to its final name, is shown there. When another writer's file is
// renamed onto the name after it, of the same size and given the same time, the name is refused;
// one that holds the very bytes written stands for the copy.
TEST_P(CopyNameOnEveryView, ANameThatShowsAnotherFileAfterTheMoveIsRefused) {
    VornTestFuseView view(GetParam());
    VORN_REQUIRE_FUSE_VIEW(view);
    const std::string written = vornTestBytes(100'000, 1);
    struct Case {
        const char* label;
        std::optional<std::string> after;  // what another writer renames onto the name, if anything
        bool counted;
    } const cases[] = {
        {"the copy itself", std::nullopt, true},
        {"another file of the same size and time", vornTestBytes(100'000, 2), false},
        {"another file holding the bytes written", written, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "landed-" + std::to_string(index++) + ".bin";
        std::ofstream(view / ".landing", std::ios::binary) << written;
        const VornUniqueFd landed(::open((view / ".landing").c_str(), O_RDONLY | O_CLOEXEC));
        struct stat status {};
        ASSERT_TRUE(landed && ::fstat(landed.get(), &status) == 0);
        ASSERT_EQ(std::rename((view / ".landing").c_str(), (view / name).c_str()), 0);
        if (c.after) {
            std::ofstream(view / ".other", std::ios::binary) << *c.after;
            const struct timespec times[2] = {status.st_atim, status.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, (view / ".other").c_str(), times, 0), 0);
            ASSERT_EQ(std::rename((view / ".other").c_str(), (view / name).c_str()), 0);
        }
        std::string refusal;
        try {
            sledRequireNameShowsCopy(AT_FDCWD, (view / name).c_str(), view / name,
                                     VornWrittenFile{static_cast<std::int64_t>(written.size()), status},
                                     [&] { return VornSHA256::hexDigest(written); });
        } catch (const SledCopyNameLost& error) {
            refusal = error.what();
        }
        EXPECT_EQ(refusal, c.counted ? "" : "The copy was given the name '" + (view / name).string() +
                                                "', but that name no longer shows it; it is not counted as copied.");
    }
}

INSTANTIATE_TEST_SUITE_P(Mounts, CopyNameOnEveryView, testing::ValuesIn(VornTestFuseView::kinds()), testName);
