#include "ModelRemoteTestSupport.h"

#include "LANSledClient.h"
#include "SledProfileRepository.h"
#include "VornTestFuseView.h"

#include <QSignalSpy>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A folder on a disk or mount that stores other bytes than it was given, or fewer, and says every
// write was done (the tests' own FUSE view: one byte inverted, or all past a mebibyte dropped).
// Whatever the workspace writes there and reads back otherwise fails its row, keeps the file that
// was there, leaves nothing under a free name, and is planned again by the next sync preview.

namespace {

namespace fs = std::filesystem;

constexpr std::size_t copiedBytes = 3'000'000;

const SledTransferRecord* recordNamed(const SledViewModel& model, const std::string& name) {
    const auto found = std::find_if(model.transfers().rbegin(), model.transfers().rend(),
                                    [&](const SledTransferRecord& record) { return record.fileName == name; });
    return found == model.transfers().rend() ? nullptr : &*found;
}

// The names in the folder behind the view, hidden ones too.
// The rows of the sync plan that copy something.
std::vector<std::string> copyRows(const SledViewModel& model) {
    std::vector<std::string> rows = syncRows(model);
    std::erase_if(rows, [](const std::string& row) { return !row.starts_with("copy"); });
    return rows;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(item.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class ModelFailingMountTest : public ModelRemoteTest, public ::testing::WithParamInterface<VornTestFuseView::Kind> {
protected:
    // The row of the last copy named `name` failed, saying what the folder showed where the count
    // written is the workspace's own (not an sftp download's), and that the file there is kept (or,
    // for a copy to a free name, that it was removed).
    void expectFailedKeeping(const SledViewModel& model, const std::string& name, bool replacing,
                             bool countWritten = true) {
        const SledTransferRecord* record = recordNamed(model, name);
        ASSERT_NE(record, nullptr) << name;
        EXPECT_EQ(record->status, SledTransferStatus::failed) << name;
        const std::string message = record->errorMessage.value_or("");
        const std::string said = GetParam() == VornTestFuseView::Kind::keepsOneMebibyte && countWritten
                                     ? "the folder has not yet shown the whole file; 1,048,576 of the 3,000,000 bytes written read back"
                                     : "The copy read back differently";
        EXPECT_NE(message.find(said), std::string::npos) << name << ": " << message;
        EXPECT_EQ(message.find("the file that was there is kept") != std::string::npos, replacing)
            << name << ": " << message;
    }
};

// A mirror sync into the view, run twice, a Send onto a file there, downloads from an SFTP server
// onto a file there and to a free name, and a file received over the LAN.
TEST_P(ModelFailingMountTest, ACopyThatReadsBackOtherwiseKeepsWhatWasThereAndIsPlannedAgain) {
    VORN_REQUIRE_SERVICE("sshd");
    VornTestFuseView view(GetParam());
    VORN_REQUIRE_FUSE_VIEW(view);

    const std::string oldBytes = vornTestBytes(700'000, 21);
    left.write("a.bin", vornTestBytes(copiedBytes, 22));
    left.write("b.bin", vornTestBytes(copiedBytes, 23));
    std::ofstream(view.source() / "a.bin", std::ios::binary) << oldBytes;
    std::ofstream(view.source() / "from-sftp.bin", std::ios::binary) << oldBytes;
    fs::create_directory(view.source() / "received");

    auto model = modelOnMount(view.path());
    PaneBrowserState& from = *model->leftPane();
    PaneBrowserState& mounted = *model->rightPane();
    waitForListing(mounted);

    // The sync: both rows fail, and the next preview plans both again.
    QSignalSpy finished(model.get(), &SledViewModel::transferBatchFinished);
    model->openSyncPreview();
    ASSERT_TRUE(modelWaitFor([&] { return !model->isComputingSyncPlan(); }));
    const std::vector<std::string> planned = copyRows(*model);
    ASSERT_EQ(planned.size(), 2u) << testing::PrintToString(planned);
    ASSERT_TRUE(model->isSyncPlanRunnable());
    model->executeSyncPlan();
    ASSERT_TRUE(modelWaitFor([&] { return finished.count() == 1; }));
    expectFailedKeeping(*model, "a.bin", true);
    expectFailedKeeping(*model, "b.bin", false);
    EXPECT_EQ(vornReadFile(view.source() / "a.bin"), oldBytes);
    EXPECT_FALSE(fs::exists(view.source() / "b.bin"));
    model->refresh(&mounted);
    waitForListing(mounted);
    model->openSyncPreview();
    ASSERT_TRUE(modelWaitFor([&] { return !model->isComputingSyncPlan(); }));
    EXPECT_EQ(copyRows(*model), planned);
    model->setShowingSyncSheet(false);

    // A Send onto the file that is there.
    select(from, {"a.bin"});
    transfer(*model, from, mounted);
    expectFailedKeeping(*model, "a.bin", true);
    EXPECT_EQ(vornReadFile(view.source() / "a.bin"), oldBytes);

    // Downloads from an SFTP server, onto a file there and to a free name.
    const ServerFolder server = serverFolderOf(SFTPTestAccount::shell);
    std::ofstream(server.disk / "from-sftp.bin", std::ios::binary) << vornTestBytes(copiedBytes, 24);
    std::ofstream(server.disk / "new-from-sftp.bin", std::ios::binary) << vornTestBytes(copiedBytes, 25);
    ConnectionProfile sftp = sftpTestProfile(SFTPAuthMethod::sshKey, SFTPTestAccount::shell);
    sftp.id = VornUUID::random();
    saveProfile(*model, sftp, std::nullopt);
    model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::remote(sftp.id), server.login}, &from);
    waitForListing(from);
    select(from, {"from-sftp.bin", "new-from-sftp.bin"});
    transfer(*model, from, mounted);
    expectFailedKeeping(*model, "from-sftp.bin", true, false);
    expectFailedKeeping(*model, "new-from-sftp.bin", false, false);
    EXPECT_EQ(vornReadFile(view.source() / "from-sftp.bin"), oldBytes);

    // A file received over the LAN is refused, and nothing is left in the receive folder.
    const VornTestTempDir staging;
    const fs::path incoming = staging.write("incoming.bin", vornTestBytes(copiedBytes, 26));
    const LANPeerInfo workspace = startReceiving(*model);
    ASSERT_TRUE(model->isLANServerRunning());
    EXPECT_ANY_THROW(LANSledClient().sendFile(incoming, workspace, "Peer", std::nullopt));
    EXPECT_TRUE(model->receivedLANFiles().empty());
    model->stopLANServices();

    EXPECT_EQ(namesIn(view.source()), (std::vector<std::string>{"a.bin", "from-sftp.bin", "received"}));
}

INSTANTIATE_TEST_SUITE_P(Damage, ModelFailingMountTest,
                         ::testing::Values(VornTestFuseView::Kind::flipsAByte, VornTestFuseView::Kind::keepsOneMebibyte),
                         [](const ::testing::TestParamInfo<VornTestFuseView::Kind>& info) {
                             return VornTestFuseView::name(info.param);
                         });
