/*
 * End-to-end tests of the dual-pane explorer against live loopback services: an sshd whose home is
 * on this disk, an S3 server and a keyring on its own D-Bus session bus. The fixture skips unless
 * those services are up, builds a model whose SFTP provider trusts the loopback host key, saves
 * profiles with their secrets and shows the view at a fixed size. Tests then drive the cards
 * through endpoint menus, keys, drops and rail buttons, and check the results on the sshd's
 * folder, in the panes' state and in the error labels. TearDown deletes the stored S3 secret and
 * the SFTP folder only if a test recorded them.
 */
#include "ExplorerTestSupport.h"

#include "../../VornSledCore/S3/S3ProviderTestSupport.h"
#include "SFTPStorageProvider.h"
#include "SFTPTestSupport.h"
#include "SledCredentialStore.h"
#include "VornButtons.h"
#include "VornGlassInputField.h"
#include "VornGroundBackground.h"
#include "VornMessageText.h"
#include "VornPalette.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// A random suffix below 10^12 keeps runs that share the same sshd home and bucket from meeting
// each other's folders; the generator is seeded once per process.
std::string uniqueName(const std::string& stem) {
    static std::mt19937_64 random{std::random_device{}()};
    return stem + "-" + std::to_string(random() % 1'000'000'000'000ULL);
}

}  // namespace

// Both panes remote: the left one on the loopback sshd, the right one on the SigV4-checking S3
// server, chosen through the endpoint menus. Files dropped from this computer land in either,
// and the rail copies between the two both ways; the link menu exists only for the object store.
class ExplorerRemoteTest : public ViewsTest {
protected:
    void SetUp() override {
        VORN_REQUIRE_SERVICE("keyring");
        VORN_REQUIRE_SERVICE("sshd");
        VORN_REQUIRE_SERVICE("s3");
        // Held in an optional so the variable is set only after the service checks pass and is
        // restored when the fixture ends.
        bus_.emplace("DBUS_SESSION_BUS_ADDRESS", VornTestServices::value("KEYRING_DBUS_ADDRESS"));
    }
    void TearDown() override {
        // Set only once saveProfiles ran, so a test that skipped or never saved a bucket deletes
        // nothing.
        if (s3Profile_) {
            SledCredentialStore::deleteSecret(*s3Profile_);
        }
        // The sshd serves this machine's disk, so its folder can be removed directly; failures to
        // remove are ignored.
        if (!sftpFolder_.empty()) {
            std::error_code ignored;
            fs::remove_all(sftpFolder_, ignored);
        }
    }

    // A model whose SFTP profiles trust the loopback sshd's host key, both panes listed.
    std::unique_ptr<SledViewModel> makeRemoteModel() {
        auto environment = this->environment();
        // The replaced factory makes SFTP profiles trust the loopback sshd's host key.
        environment.providerFactory = sftpTestProviderFactory();
        auto model = std::make_unique<SledViewModel>(environment);
        // Both panes finish their first listing before the model is handed back, so later menu
        // choices do not race it.
        explorerWaitListed(*model->leftPane());
        explorerWaitListed(*model->rightPane());
        return model;
    }
    // Saves both profiles, the bucket's with the service's secret (removed again at the end).
    void saveProfiles(SledViewModel& model, const ConnectionProfile& sftp, const ConnectionProfile& s3) {
        // Recorded before saving so TearDown deletes the secret even if a save below fails.
        s3Profile_ = s3.id;
        // The SFTP profile is saved with no secret and the bucket's with the service's secret key.
        for (const auto& [profile, secret] : {std::pair{sftp, std::optional<std::string>()},
                                              std::pair{s3, std::optional(VornTestServices::value("S3_SECRET_KEY"))}}) {
            // A new spy per profile: the wait needs one profilesChanged for each save. The ASSERT
            // returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
            QSignalSpy saved(&model, &SledViewModel::profilesChanged);
            model.saveProfile(profile, secret);
            ASSERT_TRUE(viewsWaitFor([&] { return saved.count() > 0; }));
        }
    }
    // The explorer filling `ground`, shown at the size the pictures are taken at.
    static DualPaneExplorerView& showExplorer(QWidget& ground, SledViewModel& model) {
        // The view is parented to ground, which owns it; the returned reference is valid as long
        // as ground lives.
        auto* view = new DualPaneExplorerView(model, &ground);
        (new QVBoxLayout(&ground))->addWidget(view);
        // The size the snapshots are taken at.
        ground.resize(1280, 640);
        ground.show();
        return *view;
    }

    std::optional<VornScopedEnv> bus_;
    std::optional<VornUUID> s3Profile_;
    fs::path sftpFolder_;
};

TEST_F(ExplorerRemoteTest, AnSFTPPaneAndAnS3PaneExchangeFilesThroughTheRailAndDrops) {
    ConnectionProfile sftp = sftpTestProfile();
    // A fresh id for this profile, and the listing starts in the sshd's home.
    sftp.id = VornUUID::random();
    sftp.initialRemotePath = VornTestServices::value("SSHD_HOME");
    const ConnectionProfile s3 = s3TestProfile();

    auto model = makeRemoteModel();
    ASSERT_NO_FATAL_FAILURE(saveProfiles(*model, sftp, s3));

    VornGroundBackground ground(VornProductPalette::deepCoral);
    DualPaneExplorerView* view = &showExplorer(ground, *model);
    PaneBrowserCard& leftCard = *view->leftCard();
    PaneBrowserCard& rightCard = *view->rightCard();
    PaneBrowserState& sftpPane = *model->leftPane();
    PaneBrowserState& bucketPane = *model->rightPane();

    // The endpoint menu lists this computer, every profile with its kind, and "add server".
    std::unique_ptr<QMenu> endpoints(leftCard.buildEndpointMenu(&leftCard));
    // The em dashes are separators between this computer, the saved profiles and the add entry.
    EXPECT_EQ(explorerActionTexts(*endpoints),
              (QStringList{"This Computer", "—", "Loopback SFTP (SFTP (SSH))", "Test bucket (S3-Compatible)", "—",
                           QString::fromUtf8("Add SFTP / S3 / R2 Server…")}));
    explorerAction(*endpoints, "Loopback SFTP (SFTP (SSH))")->trigger();
    std::unique_ptr<QMenu> rightEndpoints(rightCard.buildEndpointMenu(&rightCard));
    explorerAction(*rightEndpoints, "Test bucket (S3-Compatible)")->trigger();
    explorerWaitListed(sftpPane);
    explorerWaitListed(bucketPane);
    ASSERT_FALSE(sftpPane.errorMessage().has_value()) << *sftpPane.errorMessage();
    ASSERT_FALSE(bucketPane.errorMessage().has_value()) << *bucketPane.errorMessage();
    EXPECT_EQ(leftCard.endpointButton()->leadingSymbol(), "server.rack");
    EXPECT_EQ(leftCard.endpointButton()->text(), "Loopback SFTP");
    EXPECT_TRUE(leftCard.editConnectionButton()->isVisible());
    EXPECT_TRUE(rightCard.editConnectionButton()->isVisible());
    // The link button is shown only on the object store's pane, and stays disabled until something
    // is selected there.
    EXPECT_FALSE(leftCard.linkButton()->isVisible()) << "no signed links over SFTP";
    EXPECT_TRUE(rightCard.linkButton()->isVisible());
    EXPECT_FALSE(rightCard.linkButton()->isEnabled());

    // A fresh folder on each side, made and opened through the card.
    const std::string folder = uniqueName("explorer");
    // Recorded before the folder exists so TearDown removes it even if a later step fails.
    sftpFolder_ = fs::path(sftp.initialRemotePath) / folder;
    for (PaneBrowserCard* card : {&leftCard, &rightCard}) {
        card->toggleNewFolderInput();
        card->newFolderField()->setText(QString::fromStdString(folder));
        // Return in the new-folder field creates the folder under the pane's current path.
        QTest::keyClick(card->newFolderField(), Qt::Key_Return);
    }
    // Both panes must have finished reloading and list the new folder before it can be opened by
    // double-click.
    ASSERT_TRUE(viewsWaitFor([&] {
        return !sftpPane.isLoading() && !bucketPane.isLoading() && explorerRowOf(leftCard, folder) >= 0 &&
               explorerRowOf(rightCard, folder) >= 0;
    }));
    for (PaneBrowserCard* card : {&leftCard, &rightCard}) {
        QTest::mouseDClick(card->listView()->viewport(), Qt::LeftButton, {}, explorerRowCentre(*card, folder));
        explorerWaitListed(card->pane());
        ASSERT_FALSE(card->pane().errorMessage().has_value()) << *card->pane().errorMessage();
    }

    // Drops from this computer: one into each pane.
    VornTestTempDir outside;
    outside.write("to sftp.txt", "dropped on the sshd");
    outside.write("to bucket.txt", "dropped on the bucket");
    // The spy's count steps by one per finished batch: 1 and 2 for the drops, 3 for the send, 4
    // for the pull.
    QSignalSpy finished(model.get(), &SledViewModel::transferBatchFinished);
    EXPECT_TRUE(explorerDrop(leftCard, {explorerFileURL(outside / "to sftp.txt")}).accepted);
    ASSERT_TRUE(viewsWaitFor([&] { return finished.count() == 1; }));
    // The sshd folder is on this disk, so the dropped file is read directly.
    EXPECT_EQ(vornReadFile(sftpFolder_ / "to sftp.txt"), "dropped on the sshd");
    EXPECT_TRUE(explorerDrop(rightCard, {explorerFileURL(outside / "to bucket.txt")}).accepted);
    ASSERT_TRUE(viewsWaitFor([&] { return finished.count() == 2; }));
    ASSERT_TRUE(viewsWaitFor([&] {
        return !sftpPane.isLoading() && !bucketPane.isLoading() && explorerRowOf(leftCard, "to sftp.txt") >= 0 &&
               explorerRowOf(rightCard, "to bucket.txt") >= 0;
    }));
    for (const SledTransferRecord& record : model->transfers()) {
        EXPECT_EQ(record.status, SledTransferStatus::completed) << record.errorMessage.value_or("");
    }

    // Through the rail: the sshd's file to the bucket, the bucket's file to the sshd.
    leftCard.toggleSelection(explorerEntry(leftCard, "to sftp.txt").path);
    // Send copies the left pane's selection to the right pane; pull copies the right pane's
    // selection to the left.
    QTest::mouseClick(view->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(viewsWaitFor([&] { return finished.count() == 3; }));
    rightCard.toggleSelection(explorerEntry(rightCard, "to bucket.txt").path);
    // The pull button becomes active only once the right pane has a selection.
    EXPECT_TRUE(view->pullButton()->isActive());
    QTest::mouseClick(view->pullButton(), Qt::LeftButton);
    ASSERT_TRUE(viewsWaitFor([&] { return finished.count() == 4; }));
    EXPECT_EQ(vornReadFile(sftpFolder_ / "to bucket.txt"), "dropped on the bucket");
    // The bucket pane must relist before the copied file can be found there and selected.
    ASSERT_TRUE(viewsWaitFor([&] { return !bucketPane.isLoading() && explorerRowOf(rightCard, "to sftp.txt") >= 0; }));
    EXPECT_EQ(model->transfers().front().direction, SledTransferDirection::remoteToRemote);
    for (const SledTransferRecord& record : model->transfers()) {
        EXPECT_EQ(record.status, SledTransferStatus::completed) << record.errorMessage.value_or("");
    }

    // The bucket's copy, read back through a signed link from the link menu.
    bucketPane.setSelectedPaths({explorerEntry(rightCard, "to sftp.txt").path});
    EXPECT_TRUE(rightCard.linkButton()->isEnabled());
    std::unique_ptr<QMenu> links(rightCard.buildLinkMenu(&rightCard));
    EXPECT_EQ(explorerActionTexts(*links), (QStringList{"Copy Signed Link (1 Hour)", "Copy Signed Link (24 Hours)",
                                                        "Copy Signed Link (7 Days)"}));
    explorerAction(*links, "Copy Signed Link (1 Hour)")->trigger();
    // The link is copied asynchronously, so the test waits until the clipboard holds a value.
    ASSERT_TRUE(viewsWaitFor([&] { return clipboard->value.has_value(); }));
    VORN_REQUIRE_TOOL("curl");
    // curl -sf fails on an HTTP error status, so the output matches only if the signed link itself
    // serves the bytes.
    EXPECT_EQ(vornShell("curl -sf " + vornShellQuote(*clipboard->value)).output, "dropped on the sshd");

    // The same screen is captured in English and Turkish, then the language is put back.
    snapshot(ground, QStringLiteral("app-explorer-remote-en"));
    model->setLanguage(VornLanguage::tr);
    snapshot(ground, QStringLiteral("app-explorer-remote-tr"));
    model->setLanguage(VornLanguage::en);
}

// In Turkish a pane's remote failures read in Turkish around what the server itself said: a key
// file that is not there, a bucket the object store does not have, and a wrong secret.
TEST_F(ExplorerRemoteTest, RemoteListingErrorsReadInTheChosenLanguage) {
    ConnectionProfile sftp = sftpTestProfile();
    sftp.id = VornUUID::random();
    sftp.name = "Keyless SFTP";
    // A key file inside the left temp folder that is never created, so the SFTP profile is invalid
    // before any connection.
    sftp.privateKeyPath = (left.path() / "no-such-key").string();
    // A random bucket name that the server has not got, so listing it returns 404.
    ConnectionProfile s3 = s3TestProfile(VornTestServices::value("S3_ENDPOINT"), uniqueName("no-such-bucket"));
    s3.name = "Missing bucket";

    auto model = makeRemoteModel();
    // The language is set before the menus are built, so the bucket's kind appears under its
    // Turkish label.
    model->setLanguage(VornLanguage::tr);
    ASSERT_NO_FATAL_FAILURE(saveProfiles(*model, sftp, s3));

    VornGroundBackground ground(VornProductPalette::deepCoral);
    DualPaneExplorerView* view = &showExplorer(ground, *model);
    PaneBrowserCard& leftCard = *view->leftCard();
    PaneBrowserCard& rightCard = *view->rightCard();
    std::unique_ptr<QMenu> endpoints(leftCard.buildEndpointMenu(&leftCard));
    explorerAction(*endpoints, QString::fromUtf8("Keyless SFTP (SFTP (SSH))"))->trigger();
    std::unique_ptr<QMenu> rightEndpoints(rightCard.buildEndpointMenu(&rightCard));
    explorerAction(*rightEndpoints, QString::fromUtf8("Missing bucket (S3 Uyumlu)"))->trigger();
    explorerWaitListed(*model->leftPane());
    explorerWaitListed(*model->rightPane());
    ASSERT_EQ(leftCard.listingState(), PaneBrowserCard::ListingState::error);
    ASSERT_EQ(rightCard.listingState(), PaneBrowserCard::ListingState::error);
    EXPECT_EQ(leftCard.errorLabel()->text().toStdString(),
              "Geçersiz bağlantı profili: SFTP anahtar dosyası \"" + *sftp.privateKeyPath + "\" yok.");
    const std::string bucketError = rightCard.errorLabel()->text().toStdString();
    EXPECT_TRUE(bucketError.starts_with("Uzak sunucu HTTP 404 döndürdü: ")) << bucketError;
    // After the translated prefix comes the server's own error text, here carrying NoSuchBucket.
    EXPECT_NE(bucketError.find("NoSuchBucket"), std::string::npos) << "the server's own words follow" << bucketError;
    snapshot(ground, QStringLiteral("app-explorer-remote-errors-tr"));

    // The right bucket with a wrong secret.
    ConnectionProfile wrongSecret = s3;
    // The same profile id with the real bucket; saving replaces the stored secret with a wrong
    // one, so a relist gets 403.
    wrongSecret.bucket = VornTestServices::value("S3_BUCKET");
    QSignalSpy saved(model.get(), &SledViewModel::profilesChanged);
    model->saveProfile(wrongSecret, std::optional<std::string>("not-the-secret"));
    ASSERT_TRUE(viewsWaitFor([&] { return saved.count() > 0; }));
    model->refresh(model->rightPane());
    explorerWaitListed(*model->rightPane());
    ASSERT_EQ(rightCard.listingState(), PaneBrowserCard::ListingState::error);
    const std::string secretError = rightCard.errorLabel()->text().toStdString();
    EXPECT_TRUE(secretError.starts_with("Uzak sunucu HTTP 403 döndürdü: ")) << secretError;
    snapshot(ground, QStringLiteral("app-explorer-wrong-secret-tr"));
    // Restores English for later tests.
    model->setLanguage(VornLanguage::en);
}

// A pane on the loopback sshd alone, without the object store.
class ExplorerSFTPTest : public ExplorerRemoteTest {
protected:
    // Requires only the keyring and sshd; s3Profile_ stays empty here, so the inherited TearDown
    // deletes no secret.
    void SetUp() override {
        VORN_REQUIRE_SERVICE("keyring");
        VORN_REQUIRE_SERVICE("sshd");
        bus_.emplace("DBUS_SESSION_BUS_ADDRESS", VornTestServices::value("KEYRING_DBUS_ADDRESS"));
    }
};

// On a pane on the loopback sshd the list's keys do what they do on this disk: a folder that is
// opened starts at its top whatever the one before showed, and typed names take their spaces and
// every form of the Turkish i.
TEST_F(ExplorerSFTPTest, AnSFTPPaneOpensFoldersAtTheirTopAndFindsTypedNames) {
    const TypingPauseOutOfTheWay pause;

    ConnectionProfile sftp = sftpTestProfile();
    sftp.id = VornUUID::random();
    sftp.initialRemotePath = VornTestServices::value("SSHD_HOME");
    // Recorded before creation so TearDown removes the folder and everything written into it.
    sftpFolder_ = fs::path(sftp.initialRemotePath) / uniqueName("keys");
    for (const char* folder : {"big", "large"}) {
        fs::create_directories(sftpFolder_ / folder);
        // 300 entries per folder, numbered from 10000 so every name has five digits and a fixed
        // sort order, enough to make the list scroll.
        for (int i = 0; i < 300; ++i) {
            std::ofstream(sftpFolder_ / folder / ("entry-" + std::to_string(10000 + i) + ".txt")) << i;
        }
    }
    // Names that start with dotted capital I, plain capital I, and share a prefix up to a space,
    // for the typed-name search.
    for (const char* name : {"İstanbul.txt", "Irmak", "Install.txt", "my file.txt", "my notes.txt"}) {
        std::ofstream(sftpFolder_ / "large" / name) << name;
    }

    auto model = makeRemoteModel();
    QSignalSpy saved(model.get(), &SledViewModel::profilesChanged);
    model->saveProfile(sftp, std::nullopt);
    ASSERT_TRUE(viewsWaitFor([&] { return saved.count() > 0; }));
    VornGroundBackground ground(VornProductPalette::deepCoral);
    DualPaneExplorerView& view = showExplorer(ground, *model);
    PaneBrowserCard& card = *view.leftCard();
    PaneBrowserState& pane = *model->leftPane();
    SledPaneListView& list = *card.listView();
    std::unique_ptr<QMenu> endpoints(card.buildEndpointMenu(&card));
    explorerAction(*endpoints, "Loopback SFTP (SFTP (SSH))")->trigger();
    explorerWaitListed(pane);
    ASSERT_FALSE(pane.errorMessage().has_value()) << *pane.errorMessage();

    // Opens a folder by typing its path and pressing Return, then waits until that folder's
    // listing is current and done.
    auto open = [&](const fs::path& folder) {
        card.pathField()->setText(QString::fromStdString(folder.string()));
        QTest::keyClick(card.pathField(), Qt::Key_Return);
        ASSERT_TRUE(viewsWaitFor([&] {
            return pane.currentPath() == folder.string() && pane.listingIsCurrent() && !pane.isLoading();
        }));
        ASSERT_FALSE(pane.errorMessage().has_value()) << *pane.errorMessage();
        // Lays out the items so row geometry and the scroll bar match the new listing before keys
        // are sent.
        list.doItemsLayout();
    };
    open(sftpFolder_ / "big");
    // End moves to the last row, 299, and scrolls away from the top.
    QTest::keyClick(&list, Qt::Key_End);
    ASSERT_EQ(list.currentIndex().row(), 299);
    ASSERT_GT(list.verticalScrollBar()->value(), 0);
    open(sftpFolder_ / "large");
    // The newly opened folder starts at row 0 with the scroll bar at the top, whatever the
    // previous folder showed.
    EXPECT_EQ(list.currentIndex().row(), 0);
    EXPECT_EQ(list.verticalScrollBar()->value(), 0);

    const auto typed = [&](const QString& text) {
        // Clears the typed prefix so each search starts fresh instead of extending the previous
        // one.
        list.forgetTypedPrefix();
        for (const QChar letter : text) {
            // A space is sent as Key_Space and capitals with Shift; every key carries its letter
            // as text.
            QKeyEvent press(QEvent::KeyPress, letter == QLatin1Char(' ') ? Qt::Key_Space : 0,
                            letter.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(letter));
            QApplication::sendEvent(&list, &press);
            EXPECT_TRUE(press.isAccepted()) << QString(letter).toStdString();
        }
    };
    // Each form of the Turkish i finds its name: "ist" and "İST" reach İstanbul, "ırm" and "IRM"
    // reach Irmak, and "in" reaches Install since İstanbul continues with s.
    const std::vector<std::pair<QString, std::string>> names{
        {QStringLiteral("ist"), "İstanbul.txt"},   {QString::fromUtf8("ırm"), "Irmak"},
        {QStringLiteral("in"), "Install.txt"},     {QStringLiteral("my n"), "my notes.txt"},
        {QString::fromUtf8("İST"), "İstanbul.txt"}, {QStringLiteral("IRM"), "Irmak"},
    };
    for (const auto& [keys, name] : names) {
        typed(keys);
        EXPECT_EQ(list.currentIndex().row(), explorerRowOf(card, name)) << keys.toStdString();
    }
    // Typed search moves the current row but selects nothing.
    EXPECT_TRUE(pane.selectedPaths().empty());
    snapshot(ground, QStringLiteral("app-explorer-remote-typed-name"));
}
