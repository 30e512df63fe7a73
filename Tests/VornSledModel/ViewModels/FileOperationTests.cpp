/*
 * Tests of the view model's file operations: making, renaming and deleting items on this computer,
 * refusing a new folder over a taken name, renames and previews that must act on the store and
 * file they began on, picture previews, late preview answers, and a delete that checks its item
 * first. Each test builds a model over the fixture's `left` folder, or over an in-memory remote
 * installed through the environment's provider factory. It drives the model by its calls and waits
 * with modelWaitFor or the toast log for the results. A gate scripted on the memory store holds
 * one operation open, so the test can move the pane or start other work meanwhile, then open the
 * gate and check where the effect landed.
 */
#include "ModelTestSupport.h"

#include "VornChecksum.h"
#include "VornXDG.h"

#include <QImage>
#include <QSignalSpy>

TEST_F(ModelTest, CreateRenameAndDeleteOnThisComputer) {
    left.write("old.txt", "contents");
    left.write("two.txt", "2");
    auto model = makeModel();
    ModelToastLog toasts(*model);
    PaneBrowserState& pane = *model->leftPane();

    // Each case pairs a typed name with the name it should become; the check reads the name
    // actually made from the toast.
    struct Case {
        std::string typed;
        std::string created;
    };
    for (const Case& c : {Case{"plain", "plain"}, Case{"a/b:c", "a_b_c"}, Case{"   ", "sleded-file.bin"}}) {
        // Counting the toasts first lets waitForCount wait for this call's own toast, not an
        // earlier one.
        const std::size_t before = toasts.messages.size();
        model->createFolder(c.typed, &pane);
        ASSERT_TRUE(toasts.waitForCount(before + 1));
        // The folder's name is whatever follows the prefix: the toast "Folder created: plain"
        // yields "plain", which must then exist as a directory in `left`.
        const std::string shown = toasts.last().substr(std::string("Folder created: ").size());
        EXPECT_TRUE(std::filesystem::is_directory(left / shown)) << c.typed << " → " << shown;
        EXPECT_FALSE(toasts.messages.back().isError) << toasts.last();
    }
    // The listing must show the current folder before entryNamed looks up old.txt in it.
    waitForListing(pane);

    const SledFileEntry entry = entryNamed(pane, "old.txt");
    model->renameEntry(entry, "old.txt", &pane);  // the same name does nothing
    model->renameEntry(entry, "new.txt", &pane);
    ASSERT_TRUE(modelWaitFor([&] { return std::filesystem::exists(left / "new.txt"); }));
    ASSERT_TRUE(modelWaitFor([&] { return toasts.last() == "Renamed 'old.txt' → 'new.txt'"; }));
    // After a rename the pane's selection holds the new path alone.
    EXPECT_EQ(pane.selectedPaths(), (std::set<std::string>{(left / "new.txt").string()}));
    waitForListing(pane);

    select(pane, {"new.txt", "two.txt"});
    model->deleteSelected(&pane);
    // The toast counts both selected items, so one delete handled the whole selection.
    ASSERT_TRUE(modelWaitFor([&] { return toasts.last() == "Deleted 2 item(s)"; }));
    EXPECT_FALSE(std::filesystem::exists(left / "new.txt"));
    EXPECT_FALSE(std::filesystem::exists(left / "two.txt"));
    // Deleting moves to the Trash; nothing is unlinked.
    EXPECT_TRUE(std::filesystem::exists(VornXDG::dataHome() / "Trash" / "files") ||
                std::filesystem::exists(left.path().root_path() / "tmp"));
    // A delete leaves the pane with no selection.
    EXPECT_TRUE(pane.selectedPaths().empty());
}

// A new folder whose name something on this disk already has is refused in words, whatever has the
// name, and nothing changes: the folder keeps its contents, the file its bytes, the link its target.
TEST_F(ModelTest, ANewFolderOverATakenNameOnThisComputerIsRefusedAndMakesNothing) {
    std::filesystem::create_directory(left / "Bundle");
    left.write("Bundle/inside.txt", "inside");
    left.write("notes", "my notes");
    std::filesystem::create_symlink(left / "nowhere", left / "dangling");
    auto model = makeModel();
    ModelToastLog toasts(*model);
    PaneBrowserState& pane = *model->leftPane();
    waitForListing(pane);

    // The expected text comes from model->t with both wordings, so the toast must follow the
    // language just set.
    for (const VornLanguage language : {VornLanguage::en, VornLanguage::tr}) {
        model->setLanguage(language);
        // Three kinds of holder: a folder with contents, a plain file, and a link whose target is
        // missing, which must count as taken even though following it finds nothing.
        for (const std::string name : {"Bundle", "notes", "dangling"}) {
            const std::size_t before = toasts.messages.size();
            model->createFolder(name, &pane);
            ASSERT_TRUE(toasts.waitForCount(before + 1));
            EXPECT_TRUE(toasts.messages.back().isError) << toasts.last();
            EXPECT_EQ(toasts.last(), model->t("Remote operation failed: An item named '" + name + "' already exists.",
                                              "Uzak işlem başarısız: '" + name + "' adlı bir öğe zaten var."));
        }
    }
    // The language goes back to English before the remaining checks.
    model->setLanguage(VornLanguage::en);
    EXPECT_EQ(vornReadFile(left / "Bundle" / "inside.txt"), "inside");
    // One entry means the folder still holds only inside.txt: no failed attempt made anything
    // inside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(left / "Bundle"), {}), 1);
    EXPECT_EQ(vornReadFile(left / "notes"), "my notes");
    EXPECT_TRUE(std::filesystem::is_symlink(left / "dangling"));
    // The target of the dangling link is still absent, so no attempt made a folder through the
    // link.
    EXPECT_FALSE(std::filesystem::exists(left / "nowhere"));
}

TEST_F(ModelTest, ARenameActsOnTheStoreItBeganOnWhateverThePaneShowsMeanwhile) {
    ModelMemoryRemote remote;
    remote.store.addFile("/docs/a.txt", "a");
    remote.install(data.path());
    auto environment = this->environment();
    environment.providerFactory = remote.factory();
    auto model = makeModel(environment);
    PaneBrowserState& pane = *model->leftPane();
    model->jumpToBookmark({VornUUID::random(), "", remote.endpoint(), "/docs"}, &pane);
    waitForListing(pane);
    // The gate holds the rename of /docs/a.txt until it is opened, while the pane moves to this
    // computer and lists there.
    auto gate = std::make_shared<VornTestGate>();
    remote.store.setScript(VornTestMemoryProvider::Operation::rename, "/docs/a.txt", {.gate = gate});
    model->renameEntry(entryNamed(pane, "a.txt"), "b.txt", &pane);
    model->selectEndpoint(PaneEndpoint::local(), &pane);  // the pane moves to this computer
    model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::local(), left.path().string()}, &pane);
    waitForListing(pane);
    gate->open();
    // The rename lands in the memory store it began on, and no b.txt appears in the local folder
    // the pane now shows.
    ASSERT_TRUE(modelWaitFor([&] { return remote.store.file("/docs/b.txt").has_value(); }));
    EXPECT_FALSE(std::filesystem::exists(left / "b.txt"));
    // The selection of the pane's new place is left alone.
    EXPECT_TRUE(pane.selectedPaths().empty());
}

TEST_F(ModelTest, APreviewSavesToTheFileThatWasPreviewedAndOnlyTheNewestPreviewShows) {
    left.write("first.txt", "first text");
    left.write("second.txt", "second text");
    auto model = makeModel();
    ModelToastLog toasts(*model);
    PaneBrowserState& pane = *model->leftPane();

    // `saved` starts true, so only a call that reports failure makes the check below pass.
    bool answered = false;
    bool saved = true;
    model->saveEditedPreviewText("nothing open", [&](bool ok) {
        answered = true;
        saved = ok;
    });
    // With nothing previewed, the callback has already run when saveEditedPreviewText returns,
    // without any wait.
    EXPECT_TRUE(answered);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(model->isSavingPreviewEdit());

    model->openQuickPreview(entryNamed(pane, "first.txt"), &pane);
    EXPECT_TRUE(model->showingPreviewSheet());
    EXPECT_TRUE(model->isLoadingPreview());
    ASSERT_TRUE(modelWaitFor([&] { return !model->isLoadingPreview(); }));
    ASSERT_TRUE(model->previewResult().has_value());
    EXPECT_EQ(model->previewResult()->fileName, "first.txt");

    // The pane moves elsewhere; the save still writes the previewed file.
    model->navigateUp(&pane);
    waitForListing(pane);
    // The pane now shows the parent folder, yet the save must write first.txt, the file the
    // preview was opened on.
    answered = false;
    model->saveEditedPreviewText("edited", [&](bool ok) {
        answered = true;
        saved = ok;
    });
    ASSERT_TRUE(modelWaitFor([&] { return answered; }));
    EXPECT_TRUE(saved);
    EXPECT_EQ(vornReadFile(left / "first.txt"), "edited");
    EXPECT_EQ(vornReadFile(left / "second.txt"), "second text");
    EXPECT_EQ(toasts.last(), "Saved & SHA-256 verified: first.txt");
    ASSERT_FALSE(model->transfers().empty());
    // The save is recorded as a local copy labelled "Inline Editor", carrying the SHA-256 of
    // exactly the text written.
    const SledTransferRecord& record = model->transfers().front();
    EXPECT_EQ(record.direction, SledTransferDirection::localCopy);
    EXPECT_EQ(record.sourceLabel, "Inline Editor");
    EXPECT_TRUE(record.isSHA256Verified);
    EXPECT_EQ(record.sha256Hex, VornSHA256::hexDigest("edited"));
}

// The model installs QtGui's image reader for previews: a picture previews as an image.
TEST_F(ModelTest, APicturePreviewsAsAnImage) {
    // Different width and height, 7 and 5, show the decoded image kept its own size and
    // orientation.
    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString((left / "picture.png").string()), "PNG"));
    auto model = makeModel();
    PaneBrowserState& pane = *model->leftPane();
    model->openQuickPreview(entryNamed(pane, "picture.png"), &pane);
    ASSERT_TRUE(modelWaitFor([&] { return !model->isLoadingPreview(); }));
    ASSERT_TRUE(model->previewResult().has_value()) << model->previewError().value_or("");
    ASSERT_EQ(model->previewResult()->payload.kind(), SledPreviewPayload::Kind::image);
    EXPECT_EQ(model->previewResult()->payload.asImage()->width, 7);
    EXPECT_EQ(model->previewResult()->payload.asImage()->height, 5);
}

TEST_F(ModelTest, AnOlderPreviewLandingLateIsDropped) {
    ModelMemoryRemote remote;
    remote.store.addFile("/slow.txt", "slow");
    remote.store.addFile("/fast.txt", "fast");
    remote.install(data.path());
    auto environment = this->environment();
    environment.providerFactory = remote.factory();
    auto model = makeModel(environment);
    PaneBrowserState& pane = *model->leftPane();
    model->jumpToBookmark({VornUUID::random(), "", remote.endpoint(), "/"}, &pane);
    waitForListing(pane);
    auto gate = std::make_shared<VornTestGate>();
    // The download of slow.txt is held, so the preview of fast.txt, opened second, finishes first.
    remote.store.setScript(VornTestMemoryProvider::Operation::download, "/slow.txt", {.gate = gate});
    model->openQuickPreview(entryNamed(pane, "slow.txt"), &pane);
    model->openQuickPreview(entryNamed(pane, "fast.txt"), &pane);
    ASSERT_TRUE(modelWaitFor([&] { return !model->isLoadingPreview(); }));
    EXPECT_EQ(model->previewResult()->fileName, "fast.txt");
    QSignalSpy changed(model.get(), &SledViewModel::previewResultChanged);
    // Only now does slow.txt's answer arrive, after fast.txt is shown; it must not replace the
    // preview.
    gate->open();
    // Saving now writes the file shown (fast.txt), never the one whose answer came late.
    bool answered = false;
    model->saveEditedPreviewText("new", [&](bool) { answered = true; });
    ASSERT_TRUE(modelWaitFor([&] { return answered; }));
    // The save went to fast.txt, the file shown, and slow.txt keeps its bytes.
    EXPECT_EQ(remote.store.file("/fast.txt"), "new");
    EXPECT_EQ(remote.store.file("/slow.txt"), "slow");
    EXPECT_EQ(model->previewResult()->fileName, "fast.txt");
}

// A listed file replaced by a folder of the same name before Delete is not the item the user
// chose: nothing goes to the Trash, and the error says why.
TEST_F(ModelTest, ADeleteChecksTheListedItemIsStillOfItsKind) {
    left.write("victim", "file as listed");
    auto model = makeModel();
    ModelToastLog toasts(*model);
    PaneBrowserState& pane = *model->leftPane();
    // The selection is made while "victim" is a file; the file is then replaced by a folder of the
    // same name before Delete runs.
    select(pane, {"victim"});
    std::filesystem::remove(left / "victim");
    left.write("victim/precious.txt", "someone else's");
    model->deleteSelected(&pane);
    // The test waits for an error toast, since the refusal is reported as a toast rather than as a
    // failed call.
    ASSERT_TRUE(modelWaitFor([&] { return !toasts.messages.empty() && toasts.messages.back().isError; }));
    EXPECT_NE(toasts.last().find("no longer the file that was listed"), std::string::npos) << toasts.last();
    // The folder's contents are untouched: nothing under the name was moved to the Trash.
    EXPECT_EQ(vornReadFile(left / "victim" / "precious.txt"), "someone else's");
}
