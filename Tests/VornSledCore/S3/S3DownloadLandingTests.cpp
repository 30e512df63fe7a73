#include "S3ProviderTestSupport.h"

#include "LocalFileProvider.h"
#include "ParallelSledTransferEngine.h"
#include "SledLeftoverTestSupport.h"
#include "VornChecksum.h"
#include "VornTestFuseView.h"
#include "VornFileIO.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

// What a download from a bucket leaves in the folder it lands in: its file, with the bits the file
// it replaced had, and none of the temporaries an earlier download, killed half way, left there.

namespace fs = std::filesystem;

namespace {

// The engine's download of the object at `remotePath` to `destination`, into the folder the user
// chose, `folder`.
SledTransferJobResult download(const std::string& remotePath, const fs::path& destination, const fs::path& folder,
                               std::int64_t size) {
    SledTransferJobSpec job{VornUUID::random(), destination.filename().string(), remotePath, destination.string(), size,
                            SledTransferDirection::download};
    job.destinationRoot = folder.string();
    const auto results =
        ParallelSledTransferEngine().executeBatch({job}, s3TestProvider(), LocalFileProvider(), 1, true, {});
    return results.at(0);
}

}  // namespace

// A download killed half way leaves its temporary under a name made new for that run; the next
// download into the folder, of any file, removes it once no process holds its lock. One whose
// writer still runs stays.
TEST(S3DownloadLanding, AKilledDownloadsTemporaryGoesWithTheNextDownloadIntoItsFolder) {
    VORN_REQUIRE_SERVICE("s3");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const VornTestTempDir local("VORN_TEST_KILLED_S3_DOWNLOAD_DIR");
    EXPECT_EXIT(sledDieHoldingDownloadTemporary(local / "big.bin", ""), ::testing::KilledBySignal(SIGKILL), "");
    std::vector<fs::path> killed;
    for (const auto& entry : fs::directory_iterator(local.path())) {
        killed.push_back(entry.path());
    }
    ASSERT_EQ(killed.size(), 1u);
    const SledHeldFile running =
        sledCreateHeldFile(sledHiddenSibling(sledUnheldSibling(local / "big.bin", "transfer")), 0600);

    const VornTestTempDir staging;
    const std::string remote = s3TestFolder() + "/other.bin";
    s3TestProvider().uploadFile(staging.write("other.bin", "another file"), remote, std::nullopt, {}, {});
    const SledTransferJobResult result = download(remote, local / "other.bin", local.path(), 12);
    EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
    EXPECT_EQ(vornReadFile(local / "other.bin"), "another file");
    EXPECT_FALSE(fs::exists(killed[0])) << killed[0];
    EXPECT_TRUE(fs::exists(running.path));
}

// A file its owner may write but not read (mode 0200) is replaced by a download, as cp replaces
// it, and keeps its bits. Root reads any file, so the download runs as an unprivileged user, in a
// process of its own.
TEST(S3DownloadLanding, AFileItsOwnerMayWriteButNotReadIsReplacedAndKeepsItsBits) {
    VORN_REQUIRE_SERVICE("s3");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const VornTestTempDir dir("VORN_TEST_WRITE_ONLY_DIR");
    constexpr uid_t nobody = 65534;
    const fs::path folder = dir / "inbox";
    fs::create_directories(folder);
    const fs::path kept = dir.write("inbox/report.bin", "the old report");
    for (const fs::path& path : {dir.path(), folder, kept}) {
        ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0) << path;
    }
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chmod(kept.c_str(), 0200), 0);
    const std::string remote = s3TestFolder() + "/report.bin";
    s3TestProvider().uploadFile(dir.write("report.upload", "the new report"), remote, std::nullopt, {}, {});

    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
                std::exit(10);
            }
            const SledTransferJobResult result = download(remote, kept, folder, 14);
            std::fprintf(stderr, "%s\n", result.success ? "replaced" : result.errorMessage.value_or("").c_str());
            std::exit(result.success && result.isVerified ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "replaced");
    struct stat status {};
    ASSERT_EQ(::stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0200u);
    EXPECT_EQ(status.st_uid, nobody);
    EXPECT_EQ(vornReadFile(kept), "the new report");
}

// A folder whose file system refuses rename flags (a bindfs view, as NFS and most FUSE file systems
// do) takes downloads from a bucket like any other: a new file and one replacing a file land whole
// and verified, and no temporary is left.
TEST(S3DownloadLanding, DownloadsLandWholeInAFolderWithoutRenameFlags) {
    VORN_REQUIRE_SERVICE("s3");
    VornTestFuseView view;
    VORN_REQUIRE_FUSE_VIEW(view);
    const VornTestTempDir staging;
    const std::string bytes(150'000, 'b');
    const std::string remote = s3TestFolder() + "/landing.bin";
    s3TestProvider().uploadFile(staging.write("landing.bin", bytes), remote, std::nullopt, {}, {});
    std::ofstream(view / "replaced.bin") << "the old file";
    for (const char* name : {"landing.bin", "replaced.bin"}) {
        const SledTransferJobResult result =
            download(remote, view / name, view.path(), static_cast<std::int64_t>(bytes.size()));
        EXPECT_TRUE(result.success) << name << ": " << result.errorMessage.value_or("");
        EXPECT_TRUE(result.isVerified) << name;
        EXPECT_EQ(vornReadFile(view / name), bytes) << name;
    }
    const SledDownloadResult direct = s3TestProvider().downloadFile(remote, view / "direct.bin", {}, {});
    ASSERT_TRUE(direct.remoteSHA256);
    EXPECT_EQ(VornChecksum::sha256(view / "direct.bin"), *direct.remoteSHA256);
    for (const auto& entry : fs::directory_iterator(view.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".vornsled-")) << entry.path();
    }
}
