#include "ParallelSledTransferEngine.h"

#include "LocalFileProvider.h"
#include "VornChecksum.h"
#include "VornTestFuseView.h"
#include "VornTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// A disk or a mount that stores other bytes than it was given, or fewer, and says every write was
// done: a copy that does not read back as it was sent never takes the place of the file that was
// there, leaves nothing under a name that was free, and never carries the source's time, so the
// next comparison plans it again. The tests' own FUSE view stands in for such a disk: it inverts
// one byte of every file written through it, or drops what is written past its first mebibyte.

namespace fs = std::filesystem;

namespace {

constexpr std::size_t copiedBytes = 3'000'000;
constexpr std::size_t oldBytes = 700'000;

std::string testName(const testing::TestParamInfo<VornTestFuseView::Kind>& info) {
    return VornTestFuseView::name(info.param);
}

// What the row of a failed copy into the view says, in words a user reads.
std::string expectedReason(VornTestFuseView::Kind kind, const fs::path& shown, bool replacing) {
    const std::string kept = replacing ? " and the file that was there is kept." : ".";
    if (kind == VornTestFuseView::Kind::keepsOneMebibyte) {
        return "'" + shown.string() +
               "': the folder has not yet shown the whole file; 1,048,576 of the 3,000,000 bytes written read back. "
               "The copy was removed" +
               kept;
    }
    return replacing ? "The copy read back differently; it was removed and the file that was there is kept."
                     : "The copy read back differently and was removed.";
}

// The names in the folder behind the view: what the copies left there.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class CopyOnAFailingMount : public testing::TestWithParam<VornTestFuseView::Kind> {};

// Verified copies from this disk through the engine, one onto a file that is there and one to a
// free name, as a Send and a sync run them: both fail saying why; the old file is there byte for
// byte with its own time, nothing is under the free name, and no hidden copy is left behind.
TEST_P(CopyOnAFailingMount, AVerifiedCopyThatReadsBackOtherwiseKeepsTheFileThatWasThere) {
    VornTestFuseView view(GetParam());
    VORN_REQUIRE_FUSE_VIEW(view);
    const VornTestTempDir here;
    const std::string bytes = vornTestBytes(copiedBytes, 7);
    const std::string old = vornTestBytes(oldBytes, 8);
    std::ofstream(view.source() / "new.bin", std::ios::binary) << old;
    struct stat before {};
    ASSERT_EQ(::stat((view.source() / "new.bin").c_str(), &before), 0);

    std::vector<SledTransferJobSpec> jobs;
    for (const char* name : {"new.bin", "fresh.bin"}) {
        SledTransferJobSpec job{VornUUID::random(), name, here.write(name, bytes).string(), (view / name).string(),
                                static_cast<std::int64_t>(bytes.size()), SledTransferDirection::localCopy};
        job.destinationRoot = view.path().string();
        jobs.push_back(std::move(job));
    }
    const std::vector<SledTransferJobResult> results =
        ParallelSledTransferEngine().executeBatch(jobs, LocalFileProvider(), LocalFileProvider(), 2, true, {});
    ASSERT_EQ(results.size(), 2u);
    for (const SledTransferJobResult& result : results) {
        const bool replacing = result.recordID == jobs[0].recordID;
        SCOPED_TRACE(replacing ? "onto a file" : "to a free name");
        EXPECT_FALSE(result.success);
        const std::string reason = expectedReason(GetParam(), view / (replacing ? "new.bin" : "fresh.bin"), replacing);
        EXPECT_NE(result.errorMessage.value_or("").find(reason), std::string::npos)
            << result.errorMessage.value_or("") << "\nlacks: " << reason;
    }

    EXPECT_EQ(vornReadFile(view.source() / "new.bin"), old);
    struct stat after {};
    ASSERT_EQ(::stat((view.source() / "new.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(namesIn(view.source()), std::vector<std::string>{"new.bin"});
}

// A file cut short by the folder is refused by its size before it is named, checked or not.
TEST(CopyOnAMountThatCutsShort, AnUnverifiedCopyCutShortKeepsTheFileThatWasThere) {
    VornTestFuseView view(VornTestFuseView::Kind::keepsOneMebibyte);
    VORN_REQUIRE_FUSE_VIEW(view);
    const VornTestTempDir here;
    const std::string old = vornTestBytes(oldBytes, 10);
    std::ofstream(view.source() / "new.bin", std::ios::binary) << old;
    SledTransferJobSpec job{VornUUID::random(), "new.bin", here.write("new.bin", vornTestBytes(copiedBytes, 11)).string(),
                            (view / "new.bin").string(), static_cast<std::int64_t>(copiedBytes),
                            SledTransferDirection::localCopy};
    job.destinationRoot = view.path().string();
    const std::vector<SledTransferJobResult> results =
        ParallelSledTransferEngine().executeBatch({job}, LocalFileProvider(), LocalFileProvider(), 1, false, {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].success);
    EXPECT_EQ(results[0].errorMessage.value_or(""),
              expectedReason(VornTestFuseView::Kind::keepsOneMebibyte, view / "new.bin", true));
    EXPECT_EQ(vornReadFile(view.source() / "new.bin"), old);
    EXPECT_EQ(namesIn(view.source()), std::vector<std::string>{"new.bin"});
}

// The local provider's own writes: an upload with a digest (the editor's save of a file of this
// disk) onto a file there, and a move from this disk into the view. The save fails and the file
// stays as it was; the move fails and keeps its source, the only whole copy.
TEST_P(CopyOnAFailingMount, TheLocalProvidersSaveAndMoveKeepWhatWasThere) {
    VornTestFuseView view(GetParam());
    VORN_REQUIRE_FUSE_VIEW(view);
    const VornTestTempDir here;
    const LocalFileProvider provider;
    const std::string bytes = vornTestBytes(copiedBytes, 12);
    const std::string old = vornTestBytes(oldBytes, 13);
    std::ofstream(view.source() / "notes.txt", std::ios::binary) << old;
    const fs::path edit = here.write("edit.txt", bytes);
    EXPECT_ANY_THROW(provider.uploadFile(edit, (view / "notes.txt").string(), VornSHA256::hexDigest(bytes), {}, {}));
    EXPECT_EQ(vornReadFile(view.source() / "notes.txt"), old);

    const fs::path moved = here.write("moved.bin", bytes);
    std::string failure;
    try {
        provider.renameItem(moved.string(), (view / "moved.bin").string(), false, {});
    } catch (const std::exception& error) {
        failure = error.what();
    }
    EXPECT_NE(failure.find(GetParam() == VornTestFuseView::Kind::keepsOneMebibyte ? "1,048,576 of the 3,000,000 bytes"
                                                                                   : "read back differently"),
              std::string::npos)
        << failure;
    EXPECT_EQ(vornReadFile(moved), bytes);
    EXPECT_EQ(namesIn(view.source()), std::vector<std::string>{"notes.txt"});
}

INSTANTIATE_TEST_SUITE_P(Damage, CopyOnAFailingMount,
                         testing::Values(VornTestFuseView::Kind::flipsAByte, VornTestFuseView::Kind::keepsOneMebibyte),
                         testName);
