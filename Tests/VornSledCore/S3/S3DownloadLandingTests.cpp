#include "S3ProviderTestSupport.h"

#include "LocalFileProvider.h"
#include "ParallelSledTransferEngine.h"
#include "SledLeftoverTestSupport.h"
#include "VornFileIO.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

// What a download from a bucket leaves in the folder it lands in: its file, and none of the
// temporaries an earlier download, killed half way, left there.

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
    const SledHeldFile running = sledCreateHeldFile(sledHiddenSibling(sledUnheldSibling(local / "big.bin", "transfer")), 0600);

    const VornTestTempDir staging;
    const std::string remote = s3TestFolder() + "/other.bin";
    s3TestProvider().uploadFile(staging.write("other.bin", "another file"), remote, std::nullopt, {}, {});
    const SledTransferJobResult result = download(remote, local / "other.bin", local.path(), 12);
    EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
    EXPECT_EQ(vornReadFile(local / "other.bin"), "another file");
    EXPECT_FALSE(fs::exists(killed[0])) << killed[0];
    EXPECT_TRUE(fs::exists(running.path));
}
