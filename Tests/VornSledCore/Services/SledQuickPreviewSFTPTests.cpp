// The preview and the text save over a real SFTP server (the loopback OpenSSH of the test
// services), whose files the tests also see directly on this disk.
#include "SledQuickPreviewService.h"

#include "SFTPTestSupport.h"
#include "QuickPreviewTestSupport.h"
#include "SledError.h"
#include "VornChecksum.h"
#include "VornTestForwardingProvider.h"
#include "VornTestSupport.h"
#include "VornUUID.h"
#include "VornXDG.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The SFTP provider with one flaw on the way up: the file that reaches the server has one more
// byte than the one the digest was made of, as a corrupted transfer would have. The server's own
// digest then disagrees with the caller's.
class CorruptingUploads final : public VornTestDelegatingProvider<SFTPStorageProvider> {
public:
    using VornTestDelegatingProvider::VornTestDelegatingProvider;

    SledUploadResult uploadFile(const fs::path& localURL, const std::string& to,
                                const std::optional<std::string>& sha256Hex, const SledProgressCallback& onProgress,
                                std::stop_token stop) const override {
        std::ofstream(localURL, std::ios::app) << '!';
        return inner().uploadFile(localURL, to, sha256Hex, onProgress, stop);
    }
};

// On the login `account()` of the test servers; the tests that take no parameter use the login with a shell.
class SledQuickPreviewSFTP : public ::testing::Test {
protected:
    virtual SFTPTestAccount account() const { return SFTPTestAccount::shell; }
    void SetUp() override {
        VORN_REQUIRE_SERVICE(sftpTestService(account()));
        // Made by the server's user, who may not be this one; files go in through the provider.
        folder_ = fs::path(sftpTestHome(account())) / ("preview-" + VornUUID::random().uuidString());
        provider().createDirectory(folder_.string(), {});
    }
    SFTPStorageProvider provider() const { return sftpTestProvider(account()); }
    // Where the login's path `remote` is on this disk.
    fs::path disk(const fs::path& remote) const { return sftpTestOnDisk(account(), remote.string()); }
    void put(const fs::path& remote, const std::string& bytes) const {
        const VornTestTempDir local;
        provider().uploadFile(local.write("upload", bytes), remote.string(), std::nullopt, {}, {});
    }
    void TearDown() override {
        std::error_code ignored;
        if (!folder_.empty()) {
            fs::remove_all(disk(folder_), ignored);
        }
        SFTPStorageProvider::closeSharedConnections();
    }
    fs::path folder_;
};

// The same on every login of the test servers (sftpTestAccounts()).
class SledQuickPreviewOnEveryLogin : public SledQuickPreviewSFTP,
                                     public ::testing::WithParamInterface<SFTPTestAccount> {
protected:
    SFTPTestAccount account() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Logins, SledQuickPreviewOnEveryLogin, ::testing::ValuesIn(sftpTestAccounts()),
                         sftpTestAccountName);

}  // namespace

TEST_P(SledQuickPreviewOnEveryLogin, PreviewDownloadsACopyThatIsGoneAfterwards) {
    const std::string text = "ALLOWED_HOSTS=*\r\nDEBUG=0\n";
    const fs::path file = folder_ / ".env.local";
    put(file, text);
    const auto before = vornPreviewTemporaryFiles();
    const SFTPStorageProvider provider = this->provider();
    const SledFilePreviewResult result = SledQuickPreviewService::loadPreview(vornPreviewEntry(file.string()), provider);
    EXPECT_EQ(result, (SledFilePreviewResult{".env.local", file.string(), "Loopback SFTP",
                                             static_cast<std::int64_t>(text.size()), VornSHA256::hexDigest(text),
                                             SledPreviewPayload::text(text, 4, false)}));
    EXPECT_EQ(vornPreviewTemporaryFiles(), before);

    // A file that is not there fails as the provider says, and leaves nothing behind either.
    EXPECT_THROW(SledQuickPreviewService::loadPreview(vornPreviewEntry((folder_ / "missing.txt").string()), provider), SledError);
    EXPECT_EQ(vornPreviewTemporaryFiles(), before);
}

TEST_F(SledQuickPreviewSFTP, SaveIsCheckedByTheServerAgainstItsDigest) {
    const fs::path file = folder_ / "config.yml";
    put(file, "old: 1\n");
    const auto before = vornPreviewTemporaryFiles();
    const std::string text = "yeni: değer\n";

    const SledFilePreviewResult saved = SledQuickPreviewService::saveEditedText(text, vornPreviewEntry(file.string()), sftpTestProvider());
    EXPECT_EQ(vornReadFile(file), text);
    EXPECT_EQ(saved.sha256Hex, VornSHA256::hexDigest(text));
    EXPECT_EQ(saved.sizeBytes, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(vornPreviewTemporaryFiles(), before);

    // What arrives differs from what was hashed: the server's digest disagrees, and the save fails
    // with the provider's mismatch, which names the file being saved; the file saved before stays
    // as it was.
    try {
        SledQuickPreviewService::saveEditedText("edited\n", vornPreviewEntry(file.string()), CorruptingUploads(sftpTestProvider()));
        ADD_FAILURE() << "no error";
    } catch (const SledError& error) {
        EXPECT_EQ(error.kind(), SledError::Kind::checksumMismatch);
        EXPECT_EQ(error.fileName(), "config.yml") << "the user's file, not the temporary edit copy";
        EXPECT_EQ(error.expected(), VornSHA256::hexDigest("edited\n"));
        EXPECT_EQ(error.actual(), VornSHA256::hexDigest("edited\n!"));
    }
    EXPECT_EQ(vornReadFile(file), text);
    EXPECT_EQ(vornPreviewTemporaryFiles(), before);
}

// The file as the server lists it (0644), previewed and saved: it stays 0644. Someone changes it on
// the server after the preview opened: the save is refused and their text stays.
TEST_P(SledQuickPreviewOnEveryLogin, ASaveKeepsTheModeAndRefusesOverAServerSideChange) {
    const fs::path file = folder_ / "site.conf";
    put(file, "listen 80;\n");
    fs::permissions(disk(file), static_cast<fs::perms>(0644), fs::perm_options::replace);
    const SFTPStorageProvider provider = this->provider();
    const auto listed = provider.listDirectory(folder_.string(), {});
    ASSERT_EQ(listed.size(), 1u);
    const SledFileEntry& entry = listed[0];

    const SledFilePreviewResult opened = SledQuickPreviewService::loadPreview(entry, provider);
    SledQuickPreviewService::saveEditedText("listen 8080;\n", entry, provider, {}, &opened);
    EXPECT_EQ(vornReadFile(disk(file)), "listen 8080;\n");
    EXPECT_EQ(static_cast<unsigned>(fs::status(disk(file)).permissions()) & 07777, 0644u);

    const SledFilePreviewResult reopened = SledQuickPreviewService::loadPreview(entry, provider);
    put(file, "listen 8081;\n");  // another user's save, same size
    EXPECT_THROW(SledQuickPreviewService::saveEditedText("listen 9090;\n", entry, provider, {}, &reopened),
                 SledPreviewChangedError);
    EXPECT_EQ(vornReadFile(disk(file)), "listen 8081;\n");
}

// A file is previewed and its edit saved; a save over a change someone made on the server after
// the preview opened is refused and their text stays.
TEST_P(SledQuickPreviewOnEveryLogin, APreviewAndItsEditGoThroughAndAChangeOnTheServerIsKept) {
    const fs::path file = folder_ / "site.conf";
    put(file, "listen 80;\n");
    const auto listed = provider().listDirectory(folder_.string(), {});
    ASSERT_EQ(listed.size(), 1u);
    const SledFileEntry& entry = listed[0];
    const auto before = vornPreviewTemporaryFiles();

    const SledFilePreviewResult opened = SledQuickPreviewService::loadPreview(entry, provider());
    EXPECT_EQ(opened.sha256Hex, VornSHA256::hexDigest("listen 80;\n"));
    EXPECT_EQ(opened.payload, SledPreviewPayload::text("listen 80;\n", 2, false));
    SledQuickPreviewService::saveEditedText("listen 8080;\n", entry, provider(), {}, &opened);
    EXPECT_EQ(vornReadFile(disk(file)), "listen 8080;\n");

    const auto relisted = provider().listDirectory(folder_.string(), {});
    ASSERT_EQ(relisted.size(), 1u);
    const SledFilePreviewResult reopened = SledQuickPreviewService::loadPreview(relisted[0], provider());
    put(file, "listen 8081;\n");
    EXPECT_THROW(SledQuickPreviewService::saveEditedText("listen 9090;\n", relisted[0], provider(), {}, &reopened),
                 SledPreviewChangedError);
    EXPECT_EQ(vornReadFile(disk(file)), "listen 8081;\n");
    EXPECT_EQ(vornPreviewTemporaryFiles(), before);
}
