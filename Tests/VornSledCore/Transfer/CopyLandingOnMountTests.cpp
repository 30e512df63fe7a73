#include "ParallelSledTransferEngine.h"

#include "LocalFileProvider.h"
#include "SledError.h"
#include "VornChecksum.h"
#include "VornFileIO.h"
#include "VornTestFuseView.h"
#include "VornTaskCancelled.h"
#include "VornTestSupport.h"
#include "VornUniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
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

namespace {

// A folder copy of `count` files from this disk into `view`, four at a time as the engine runs
// them; every third name already holds another file there, which the copy is to replace.
struct FolderCopy {
    VornTestTempDir here;
    std::vector<SledTransferJobSpec> jobs;
    std::vector<std::string> bytes;
    std::vector<std::string> old;  // what each name held before, empty where it held nothing

    FolderCopy(const VornTestFuseView& view, int count) {
        for (int index = 0; index < count; ++index) {
            const std::string name = "file-" + std::to_string(index) + ".bin";
            bytes.push_back(vornTestBytes(20'000 + static_cast<std::size_t>(index) * 97, static_cast<unsigned>(index)));
            old.push_back(index % 3 == 0 ? vornTestBytes(5'000, 1'000 + static_cast<unsigned>(index)) : std::string());
            if (!old.back().empty()) {
                std::ofstream(view.source() / name, std::ios::binary) << old.back();
            }
            SledTransferJobSpec job{VornUUID::random(), name, here.write(name, bytes.back()).string(),
                                    (view / name).string(), static_cast<std::int64_t>(bytes.back().size()),
                                    SledTransferDirection::localCopy};
            job.destinationRoot = view.path().string();
            jobs.push_back(std::move(job));
        }
    }
};

// The folder behind the view holds no hidden file: no copy was left half way.
void expectNothingHiddenIn(const fs::path& folder) {
    for (const auto& item : fs::directory_iterator(folder)) {
        EXPECT_NE(item.path().filename().string().front(), '.') << "left behind: " << item.path();
    }
}

}  // namespace

// A folder copy of 60 files into a mount that shows a file closed moments ago at half its size for
// three seconds, while its reads give every byte: reading each copy back proves it whole, so every
// one lands, replacing the file that was there where there was one, checked or not; none is said to
// be cut short, and the store behind the view holds each byte for byte.
TEST(CopiesIntoAMountShowingSizesLate, EveryFileOfAFolderCopyLandsWhole) {
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "verified" : "not verified");
        VornTestFuseView view(VornTestFuseView::Kind::showsSizeLateForSeconds);
        VORN_REQUIRE_FUSE_VIEW(view);
        const FolderCopy copy(view, 60);
        const std::vector<SledTransferJobResult> results =
            ParallelSledTransferEngine().executeBatch(copy.jobs, LocalFileProvider(), LocalFileProvider(), 4, verify, {});
        ASSERT_EQ(results.size(), copy.jobs.size());
        for (const SledTransferJobResult& result : results) {
            EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
            EXPECT_EQ(result.isVerified, verify);
        }
        for (std::size_t index = 0; index < copy.jobs.size(); ++index) {
            EXPECT_EQ(vornReadFile(view.source() / copy.jobs[index].fileName), copy.bytes[index])
                << copy.jobs[index].fileName;
        }
        expectNothingHiddenIn(view.source());
    }
}

// The local provider's own copies into such a mount (the editor's save onto a file there, a copy to
// a free name, a move from this disk) land whole too.
TEST(CopiesIntoAMountShowingSizesLate, TheLocalProvidersCopiesLandWhole) {
    VornTestFuseView view(VornTestFuseView::Kind::showsSizeLateForSeconds);
    VORN_REQUIRE_FUSE_VIEW(view);
    const VornTestTempDir here;
    const LocalFileProvider provider;
    const std::string bytes = vornTestBytes(300'000, 31);
    std::ofstream(view.source() / "notes.txt", std::ios::binary) << vornTestBytes(7'000, 32);
    const fs::path edit = here.write("edit.txt", bytes);
    const SledUploadResult saved =
        provider.uploadFile(edit, (view / "notes.txt").string(), VornSHA256::hexDigest(bytes), {}, {});
    EXPECT_EQ(saved.storedSHA256, std::optional<std::string>(VornSHA256::hexDigest(bytes)));
    provider.uploadFile(edit, (view / "new.txt").string(), std::nullopt, {}, {});
    const fs::path moved = here.write("moved.bin", bytes);
    provider.renameItem(moved.string(), (view / "moved.bin").string(), false, {});
    for (const char* name : {"notes.txt", "new.txt", "moved.bin"}) {
        EXPECT_EQ(vornReadFile(view.source() / name), bytes) << name;
    }
    EXPECT_FALSE(fs::exists(moved));
    expectNothingHiddenIn(view.source());
}

// A mount whose reads end where the size it shows does, and which shows a closed file whole only
// once it is renamed: no copy can be proven whole there. Each fails saying the folder has not yet
// shown the whole file (never that it kept fewer bytes), the file that was there stays byte for
// byte where there was one and says so, and nothing is left under a free name.
TEST(CopiesIntoAMountShowingSizesLate, WhereReadsStopShortEveryCopyFailsSayingTheFolderHasNotShownItAll) {
    VornTestFuseView view(VornTestFuseView::Kind::neverShowsWholeSize);
    VORN_REQUIRE_FUSE_VIEW(view);
    const FolderCopy copy(view, 40);
    const std::vector<SledTransferJobResult> results =
        ParallelSledTransferEngine().executeBatch(copy.jobs, LocalFileProvider(), LocalFileProvider(), 4, true, {});
    ASSERT_EQ(results.size(), copy.jobs.size());
    for (const SledTransferJobResult& result : results) {
        const auto job = std::find_if(copy.jobs.begin(), copy.jobs.end(),
                                      [&](const SledTransferJobSpec& spec) { return spec.recordID == result.recordID; });
        ASSERT_NE(job, copy.jobs.end());
        const std::size_t index = static_cast<std::size_t>(job - copy.jobs.begin());
        const std::string message = result.errorMessage.value_or("");
        EXPECT_FALSE(result.success);
        // Every size here has five digits: "23,783".
        std::string size = std::to_string(copy.bytes[index].size());
        size.insert(2, ",");
        EXPECT_NE(message.find("': the folder has not yet shown the whole file; "), std::string::npos) << message;
        EXPECT_NE(message.find(" of the " + size + " bytes written read back. The copy was removed"), std::string::npos)
            << message;
        EXPECT_EQ(message.find("kept fewer"), std::string::npos) << message;
        EXPECT_EQ(message.find("the file that was there is kept.") != std::string::npos, !copy.old[index].empty())
            << message;
        if (copy.old[index].empty()) {
            EXPECT_FALSE(fs::exists(view.source() / job->fileName)) << job->fileName;
        } else {
            EXPECT_EQ(vornReadFile(view.source() / job->fileName), copy.old[index]) << job->fileName;
        }
    }
    expectNothingHiddenIn(view.source());
}

// The wait for such a mount to show a file's size: given up once for its file system, it is not made
// again for the next file there (here one whose wait would otherwise last an hour), and a stop ends
// it at once (here a wait of an hour, stopped from another thread): neither call would return
// otherwise. The copy of a cancelled batch is removed, and its row says cancelled.
TEST(CopiesIntoAMountShowingSizesLate, AFolderThatNeverSettlesIsWaitedForOnceAndAStopEndsTheWait) {
    VornTestFuseView view(VornTestFuseView::Kind::neverShowsWholeSize);
    VORN_REQUIRE_FUSE_VIEW(view);
    const std::string bytes = vornTestBytes(50'000, 41);
    const auto written = [&](const std::string& name) {
        std::ofstream(view / name, std::ios::binary) << bytes;
        return VornUniqueFd(::open((view / name).c_str(), O_RDONLY | O_CLOEXEC));
    };
    VornUnsettledFileSystems unsettled;
    struct stat status {};
    const VornUniqueFd first = written("first.bin");
    ASSERT_EQ(vornStatusOfClosedFile(first.get(), static_cast<std::int64_t>(bytes.size()), status, {}, &unsettled,
                                     std::chrono::milliseconds(50)),
              0);
    EXPECT_EQ(status.st_size, static_cast<off_t>(bytes.size() / 2));
    EXPECT_TRUE(unsettled.contains(status.st_dev));
    const VornUniqueFd second = written("second.bin");
    EXPECT_EQ(vornStatusOfClosedFile(second.get(), static_cast<std::int64_t>(bytes.size()), status, {}, &unsettled,
                                     std::chrono::hours(1)),
              0);
    const VornReadBack read = vornReadBack(second.get(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(read.bytesRead, static_cast<std::int64_t>(bytes.size() / 2));
    EXPECT_FALSE(read.whole(static_cast<std::int64_t>(bytes.size())));

    std::stop_source stopping;
    std::promise<bool> cancelled;
    std::jthread waiting([&] {
        struct stat seen {};
        try {
            vornStatusOfClosedFile(second.get(), static_cast<std::int64_t>(bytes.size()), seen, stopping.get_token(),
                                   nullptr, std::chrono::hours(1));
            cancelled.set_value(false);
        } catch (const VornTaskCancelled&) {
            cancelled.set_value(true);
        }
    });
    stopping.request_stop();
    EXPECT_TRUE(cancelled.get_future().get());

    // A batch stopped once its first copy is written: that copy goes, and no row counts as copied.
    const FolderCopy copy(view, 8);
    std::stop_source batchStop;
    const std::vector<SledTransferJobResult> results = ParallelSledTransferEngine().executeBatch(
        copy.jobs, LocalFileProvider(), LocalFileProvider(), 1, true,
        [&](const VornUUID&, SledTransferStatus status, std::int64_t done, std::int64_t total, const auto&, bool,
            const auto&) {
            if (status == SledTransferStatus::transferring && total > 0 && done == total) {
                batchStop.request_stop();
            }
        },
        batchStop.get_token());
    ASSERT_EQ(results.size(), copy.jobs.size());
    for (const SledTransferJobResult& result : results) {
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.errorMessage, std::optional<std::string>(SledError::cancelled().description()));
    }
    for (std::size_t index = 0; index < copy.jobs.size(); ++index) {
        EXPECT_EQ(fs::exists(view.source() / copy.jobs[index].fileName), !copy.old[index].empty());
    }
    expectNothingHiddenIn(view.source());
}
