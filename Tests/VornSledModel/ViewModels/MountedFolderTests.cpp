#include "ModelRemoteTestSupport.h"

#include "LANSledClient.h"
#include "LocalFileProvider.h"
#include "SledProfileRepository.h"
#include "VornChecksum.h"
#include "VornTestFuseView.h"

#include <QSignalSpy>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Folders seen through FUSE the way users mount their other storage (bindfs, rclone's mount
// without its cache and with each of its cache modes, sshfs of ProFTPD's and rclone's SFTP
// servers, davfs2 of a WebDAV share): every way the workspace writes lands there, and what it
// reports copied is whole in the store behind the mount once nothing is pending any more.

namespace {

namespace fs = std::filesystem;

// The folder copy: 40 files, one of them empty, several of 1 MB, a quarter in a subfolder.
constexpr int folderFiles = 40;

std::string folderFile(int index) {
    return (index % 4 == 3 ? "model/sub/file-" : "model/file-") + std::to_string(index) + ".bin";
}

std::size_t folderFileSize(int index) {
    return index == 0 ? 0 : index % 5 == 0 ? 1'000'000 : static_cast<std::size_t>(index) * 7'919;
}

// The SHA-256 of the file at `path`, or why it cannot be read.
std::string digestOrWhy(const fs::path& path) {
    try {
        return VornChecksum::sha256(path);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// The entry of the file at `path` of this disk as a listing gives it, read by its name alone.
SledFileEntry entryOfFile(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot read the status of " + path.string());
    }
    SledFileEntry entry;
    entry.name = path.filename().string();
    entry.path = path.string();
    entry.sizeBytes = status.st_size;
    entry.modifiedAt = LocalFileProvider::modificationDate(status.st_mtim);
    return entry;
}

const SledTransferRecord& recordNamed(const SledViewModel& model, const std::string& name) {
    const auto found = std::find_if(model.transfers().begin(), model.transfers().end(),
                                    [&](const SledTransferRecord& record) { return record.fileName == name; });
    if (found == model.transfers().end()) {
        throw std::runtime_error("no record named " + name);
    }
    return *found;
}

}  // namespace

class ModelMountedFolderTest : public ModelRemoteTest, public ::testing::WithParamInterface<VornTestFuseView::Kind> {
protected:
    // Copies the files `names` of the pane `from` into the mounted pane `to`, and expects the toast
    // of a batch whose every file was copied and verified.
    void copyVerified(SledViewModel& model, PaneBrowserState& from, PaneBrowserState& to,
                      const std::vector<std::string>& names, std::size_t files) {
        ModelToastLog toasts(model);
        select(from, names);
        transfer(model, from, to);
        EXPECT_EQ(toasts.last(), "Transferred " + std::to_string(files) + "/" + std::to_string(files) +
                                     " file(s) (SHA-256 verified)");
    }
};

// On each mount: a folder copy of 40 files from this disk, a copy that replaces a file there,
// downloads from an SFTP server and from a bucket, a file received over the LAN and an edit saved
// from the preview. Every row ends copied and verified; after the mount is unmounted and mounted
// again, every file is read from the store behind it and matches what was sent, and rclone never
// removed or found corrupt a file the workspace wrote.
TEST_P(ModelMountedFolderTest, EveryFileReportedCopiedIsWholeBehindTheMountOnceNothingIsPending) {
    VORN_REQUIRE_SERVICE("sshd");
    VORN_REQUIRE_SERVICE("s3");
    VornTestFuseView view(GetParam());
    VORN_REQUIRE_FUSE_VIEW(view);

    // What each file under the mount must hold in the end, by its path below the mount.
    std::map<std::string, std::string> expected;
    for (int index = 0; index < folderFiles; ++index) {
        const std::string bytes = vornTestBytes(folderFileSize(index), static_cast<unsigned>(index));
        left.write(folderFile(index), bytes);
        expected[folderFile(index)] = bytes;
    }
    expected["replaced.bin"] = vornTestBytes(300'000, 101);
    left.write("replaced.bin", expected["replaced.bin"]);
    std::ofstream(view / "replaced.bin") << "the file the copy replaces";
    std::ofstream(view / "notes.txt") << "first draft\n";
    expected["notes.txt"] = "second draft, longer than the first\n";

    const ServerFolder server = serverFolderOf(SFTPTestAccount::shell);
    expected["from-sftp.bin"] = vornTestBytes(1'000'000, 102);
    std::ofstream(server.disk / "from-sftp.bin", std::ios::binary) << expected["from-sftp.bin"];
    const std::string bucketFolder = s3TestFolder();
    expected["from-s3.bin"] = vornTestBytes(1'000'000, 103);
    const VornTestTempDir staging;
    s3TestProvider().uploadFile(staging.write("from-s3.bin", expected["from-s3.bin"]), bucketFolder + "/from-s3.bin",
                                std::nullopt, {}, {});
    expected["received/incoming.bin"] = vornTestBytes(500'000, 104);
    const fs::path incoming = staging.write("incoming.bin", expected["received/incoming.bin"]);

    auto model = modelOnMount(view.path());
    PaneBrowserState& from = *model->leftPane();
    PaneBrowserState& mounted = *model->rightPane();

    copyVerified(*model, from, mounted, {"model"}, folderFiles);
    copyVerified(*model, from, mounted, {"replaced.bin"}, 1);

    ConnectionProfile sftp = sftpTestProfile(SFTPAuthMethod::sshKey, SFTPTestAccount::shell);
    sftp.id = VornUUID::random();
    saveProfile(*model, sftp, std::nullopt);
    model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::remote(sftp.id), server.login}, &from);
    waitForListing(from);
    ASSERT_FALSE(from.errorMessage().has_value()) << *from.errorMessage();
    copyVerified(*model, from, mounted, {"from-sftp.bin"}, 1);

    const ConnectionProfile bucket = s3TestProfile();
    saveProfile(*model, bucket, s3TestValue("SECRET_KEY"));
    model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::remote(bucket.id), bucketFolder}, &from);
    waitForListing(from);
    ASSERT_FALSE(from.errorMessage().has_value()) << *from.errorMessage();
    copyVerified(*model, from, mounted, {"from-s3.bin"}, 1);

    const LANPeerInfo workspace = startReceiving(*model);
    ASSERT_TRUE(model->isLANServerRunning());
    const LANSledUploadResponse sent = LANSledClient().sendFile(incoming, workspace, "Peer", std::nullopt);
    ASSERT_TRUE(modelWaitFor([&] { return !model->receivedLANFiles().empty(); }));
    EXPECT_TRUE(model->receivedLANFiles().front().verifiedMatch);
    EXPECT_EQ(model->receivedLANFiles().front().savedPath, (view / "received" / "incoming.bin").string());
    EXPECT_EQ(sent.sha256Hex, VornSHA256::hexDigest(expected["received/incoming.bin"]));

    model->refresh(&mounted);
    waitForListing(mounted);
    // davfs2 answers every folder listing with "Invalid argument" on some kernels, where the pane
    // shows that error instead of the folder and opens no file of it: the pane then shows the
    // folder the mount point is in, and the file is opened from its own status, read by its name.
    // Every file is judged below by reading it by name.
    if (view.listsFolders()) {
        model->openQuickPreview(entryNamed(mounted, "notes.txt"), &mounted);
    } else {
        model->navigateUp(&mounted);
        waitForListing(mounted);
        ASSERT_FALSE(mounted.errorMessage().has_value()) << *mounted.errorMessage();
        model->openQuickPreview(entryOfFile(view / "notes.txt"), &mounted);
    }
    ASSERT_TRUE(modelWaitFor([&] { return !model->isLoadingPreview(); }));
    ASSERT_TRUE(model->previewResult().has_value()) << model->previewError().value_or("");
    std::optional<bool> saved;
    model->saveEditedPreviewText(expected["notes.txt"], [&](bool ok) { saved = ok; });
    ASSERT_TRUE(modelWaitFor([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved) << model->previewSaveError().value_or("");

    // Every row, the received file's and the saved edit's too, says copied and verified.
    ASSERT_EQ(model->transfers().size(), expected.size());
    for (const SledTransferRecord& record : model->transfers()) {
        EXPECT_EQ(record.status, SledTransferStatus::completed) << record.fileName << ": "
                                                                << record.errorMessage.value_or("");
        EXPECT_TRUE(record.isSHA256Verified) << record.fileName;
    }
    EXPECT_EQ(recordNamed(*model, "model/sub/file-3.bin").sha256Hex, VornSHA256::hexDigest(expected[folderFile(3)]));

    ASSERT_TRUE(view.remount()) << view.failure();
    for (const auto& [path, bytes] : expected) {
        EXPECT_EQ(digestOrWhy(view.source() / path), VornSHA256::hexDigest(bytes)) << path;
        EXPECT_EQ(digestOrWhy(view / path), VornSHA256::hexDigest(bytes)) << path << " through the view";
    }
    // rclone took nothing away: no upload of ours found corrupt, and the only files it removed are
    // the two the workspace replaced.
    for (const std::string& line : view.rcloneLog()) {
        EXPECT_EQ(line.find("corrupted on transfer"), std::string::npos) << line;
        EXPECT_EQ(line.find("Removing failed copy"), std::string::npos) << line;
        if (line.find(": Deleted") != std::string::npos) {
            EXPECT_TRUE(line.find("replaced.bin: Deleted") != std::string::npos ||
                        line.find("notes.txt: Deleted") != std::string::npos)
                << line;
        }
    }
}

namespace {

std::string viewName(const ::testing::TestParamInfo<VornTestFuseView::Kind>& info) {
    return VornTestFuseView::name(info.param);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Mounts, ModelMountedFolderTest, ::testing::ValuesIn(VornTestFuseView::kinds()), viewName);

// A mount that, for a moment after a file's writer closed it, shows the file at half its size, as
// rclone's mount shows the size it listed when it read the folder while the file was sent: every
// way the workspace writes waits for the size to settle before judging the file, so nothing whole
// is refused as cut short.
INSTANTIATE_TEST_SUITE_P(LateSizes, ModelMountedFolderTest, ::testing::Values(VornTestFuseView::Kind::showsSizeLate),
                         viewName);
