/*
 * Checks that the S3 provider interoperates with other clients of the same bucket, on each test
 * server. The first test swaps objects with rclone in both directions and compares listings. The
 * second test pushes three dependent batches through the transfer engine: local to bucket, bucket
 * to local, then bucket to bucket. It then plants a mismatched digest through rclone so that a
 * download's verification has something to catch.
 */
#include "S3ProviderTestSupport.h"

#include "LocalFileProvider.h"
#include "ParallelSledTransferEngine.h"
#include "VornChecksum.h"

#include <fstream>

// The provider beside other clients of the same bucket: rclone reads what it wrote and writes what
// it reads, and the transfer engine moves batches through it with SHA-256 verification.

namespace fs = std::filesystem;

using S3R2StorageProviderInteropOnServer = S3OnEachServer;

namespace {

// Builds deterministic test bytes: byte i is seed plus (i * 31 % 251), so index 9 gives 279 % 251
// = 28 above the seed, and the pattern repeats every 251 bytes.
std::string patterned(std::size_t length, char seed) {
    std::string bytes(length, '\0');
    for (std::size_t index = 0; index < length; ++index) bytes[index] = static_cast<char>(seed + index * 31 % 251);
    return bytes;
}

}  // namespace

TEST_P(S3R2StorageProviderInteropOnServer, RcloneReadsOurUploadsAndWeReadItsUploads) {
    VORN_REQUIRE_TOOL("rclone");
    const auto provider = s3TestProvider();
    const VornTestTempDir temp;
    const Rclone rclone(temp);
    const std::string root = s3TestFolder();

    // One key is plain and one nests a folder and mixes spaces with non-ASCII letters, so
    // percent-encoding must agree between the two clients.
    for (const std::string name : {"ours.bin", "klasör/ours with spaces ü.bin"}) {
        SCOPED_TRACE(name);
        const std::string content = patterned(300'000, 'a');
        // No digest is passed here, so the provider uploads without a caller-supplied SHA-256.
        provider.uploadFile(temp.write("ours", content), root + "/" + name, std::nullopt, {}, {});
        const auto copied = rclone.run("copyto " + Rclone::remote(root + "/" + name) + " " +
                                       vornShellQuote((temp / "by-rclone").string()));
        ASSERT_EQ(copied.exitCode, 0) << copied.output;
        EXPECT_EQ(vornReadFile(temp / "by-rclone"), content);
    }

    // This object is larger than the earlier ones, and rclone writes it into a folder name with a
    // space and a non-ASCII letter.
    const std::string theirs = patterned(1'500'000, 'z');
    const auto source = temp.write("theirs", theirs);
    const auto uploaded =
        rclone.run("copyto " + vornShellQuote(source.string()) + " " + Rclone::remote(root + "/rclone dir/theirs ş.bin"));
    ASSERT_EQ(uploaded.exitCode, 0) << uploaded.output;
    // The provider's listing is expected to put the two folders before the file.
    EXPECT_EQ(s3EntryNames(provider.listDirectory(root, {})),
              (std::vector<std::string>{"klasör/", "rclone dir/", "ours.bin"}));
    const auto result = provider.downloadFile(root + "/rclone dir/theirs ş.bin", temp / "back", {}, {});
    EXPECT_EQ(vornReadFile(temp / "back"), theirs);
    EXPECT_EQ(result.bytes, static_cast<std::int64_t>(theirs.size()));
    EXPECT_FALSE(result.remoteSHA256);  // rclone stores no SHA-256 of its own

    // rclone sees the same tree.
    const auto listed = rclone.run("lsf -R --files-only " + Rclone::remote(root) + " | LC_ALL=C sort");
    // A byte-order sort makes rclone's output comparable to a fixed string whatever its own order.
    EXPECT_EQ(listed.output, "klasör/ours with spaces ü.bin\nours.bin\nrclone dir/theirs ş.bin\n");
}

TEST_P(S3R2StorageProviderInteropOnServer, EngineMovesBatchesThroughTheProvider) {
    const auto bucket = s3TestProvider();
    const LocalFileProvider local;
    const VornTestTempDir temp;
    const std::string root = s3TestFolder();
    const ParallelSledTransferEngine engine;
    const auto noUpdates = [](auto&&...) {};

    std::vector<SledTransferJobSpec> uploads, downloads, relays;
    std::map<std::string, std::string> contents;
    for (int index = 0; index < 10; ++index) {
        const std::string name = "file " + std::to_string(index) + ".bin";
        // Sizes grow by 40,000 bytes per index, from 1 byte for index 0 to 360,001 for index 9,
        // and each file gets its own seed.
        contents[name] = patterned(static_cast<std::size_t>(index) * 40'000 + 1, static_cast<char>('A' + index));
        const auto path = temp.write("up/" + name, contents[name]);
        const auto size = static_cast<std::int64_t>(contents[name].size());
        uploads.push_back({VornUUID::random(), name, path.string(), root + "/up/" + name, size,
                           SledTransferDirection::upload});
        downloads.push_back({VornUUID::random(), name, root + "/up/" + name, (temp / "down" / name).string(), size,
                             SledTransferDirection::download});
        relays.push_back({VornUUID::random(), name, root + "/up/" + name, root + "/relayed/" + name, size,
                          SledTransferDirection::remoteToRemote});
    }
    const auto expectAllVerified = [](const std::vector<SledTransferJobResult>& results) {
        ASSERT_EQ(results.size(), 10u);
        for (const auto& result : results) {
            EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
            EXPECT_TRUE(result.isVerified);
        }
    };
    // The batches depend on each other in this order: downloads and relays read the keys that the
    // uploads stored under "up/".
    expectAllVerified(engine.executeBatch(uploads, local, bucket, 4, true, noUpdates));
    expectAllVerified(engine.executeBatch(downloads, bucket, local, 4, true, noUpdates));
    expectAllVerified(engine.executeBatch(relays, bucket, bucket, 4, true, noUpdates));
    for (const auto& [name, content] : contents) {
        EXPECT_EQ(vornReadFile(temp / "down" / name), content) << name;
        // A bucket-to-bucket copy must carry a stored SHA-256 that matches the content.
        EXPECT_EQ(bucket.downloadFile(root + "/relayed/" + name, temp / "relayed" / name, {}, {}).remoteSHA256,
                  VornSHA256::hexDigest(content));
    }

    // A stored digest that disagrees with the bytes is caught by the download's verification. The
    // server refuses a PUT whose signed payload digest is wrong, so another client stores the lie
    // as plain metadata.
    VORN_REQUIRE_TOOL("rclone");
    // rclone is only needed from here on, so the engine checks above still run without it.
    const Rclone rclone(temp);
    const auto lied = rclone.run("copyto --metadata --metadata-set " +
                                 vornShellQuote("vornsled-sha256=" + std::string(64, '0')) + " " +
                                 vornShellQuote(temp.write("liar", "real bytes").string()) + " " +
                                 Rclone::remote(root + "/liar.bin"));
    ASSERT_EQ(lied.exitCode, 0) << lied.output;
    // This confirms that the provider reads the planted digest back, so the failure below comes
    // from comparing bytes rather than from a missing digest.
    ASSERT_EQ(bucket.downloadFile(root + "/liar.bin", temp / "liar-probe", {}, {}).remoteSHA256, std::string(64, '0'));
    // The expected size is 10, the length of "real bytes".
    const auto caught = engine.executeBatch(
        {{VornUUID::random(), "liar.bin", root + "/liar.bin", (temp / "liar-down").string(), 10,
          SledTransferDirection::download}},
        bucket, local, 1, true, noUpdates);
    ASSERT_EQ(caught.size(), 1u);
    EXPECT_FALSE(caught[0].success);
    // The failure must name the SHA-256 check, not some other download error.
    EXPECT_NE(caught[0].errorMessage.value_or("").find("SHA-256"), std::string::npos);
}

// Runs every test of this suite once per configured S3 server.
VORN_S3_ON_EACH_SERVER(S3R2StorageProviderInteropOnServer);
