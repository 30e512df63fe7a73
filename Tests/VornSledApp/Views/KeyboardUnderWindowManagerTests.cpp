// The pane's list and the language menus driven by real key presses and clicks (xdotool) on a real X
// server with a window manager.
// keyboard-window-manager.test.sh starts Xvfb and openbox and runs this suite alone; in the
// offscreen run of the other interface tests there is no keyboard to press, so it stands aside.

#include "ExplorerTestSupport.h"

#include "MainSledWorkspaceView.h"
#include "SledMainWindow.h"

#include "VornGlassInputField.h"
#include "VornGroundBackground.h"
#include "VornLanguageControls.h"
#include "VornPalette.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScrollBar>
#include <QScreen>
#include <QWindow>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

bool underWindowManager() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

// Counts the keys released in the application's windows, modifiers aside: each key xdotool
// presses is one, whatever modifiers it takes.
class ReleasedKeys : public QObject {
public:
    ReleasedKeys() { qApp->installEventFilter(this); }
    ~ReleasedKeys() override { qApp->removeEventFilter(this); }
    int count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Seen once as it reaches its window: the widgets it then passes through do not count it again.
        if (event->type() == QEvent::KeyRelease && qobject_cast<QWindow*>(watched) != nullptr) {
            const auto* key = static_cast<QKeyEvent*>(event);
            static const std::set<int> modifiers{Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt,     Qt::Key_AltGr,
                                                 Qt::Key_Meta,  Qt::Key_Super_L, Qt::Key_Super_R, Qt::Key_Hyper_L,
                                                 Qt::Key_Hyper_R};
            if (!key->isAutoRepeat() && !modifiers.contains(key->key())) {
                ++count_;
            }
        }
        return false;
    }

private:
    int count_ = 0;
};

// Runs xdotool with `arguments`, keeping the event loop turning so the application sees each event
// as it comes.
void runXdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(process.waitForStarted());
    while (process.state() != QProcess::NotRunning) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        process.waitForFinished(20);
    }
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Presses keys with xdotool into the window that has the focus, and returns once the application
// has had every one of them: on a busy machine the last may reach it a good while after xdotool
// has ended.
void pressKeys(const QStringList& keys) {
    const ReleasedKeys released;
    runXdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} + keys);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(viewsWaitFor([&] { return released.count() >= keys.size(); }))
        << released.count() << " of " << keys.size() << " keys reached the application";
    for (int round = 0; round < 10; ++round) {
        QApplication::processEvents();
    }
}

// Presses keys into an open menu and returns once `done` holds. A key that closes a menu or opens
// another may have its release land in a window no longer shown, so what the keys did, not their
// releases, tells that they arrived.
void pressMenuKeys(const QStringList& keys, const std::function<bool()>& done) {
    runXdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} + keys);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(viewsWaitFor(done)) << keys.join(QLatin1Char(' ')).toStdString() << " did not act";
}

// Clicks the left button at a point of `widget` with the real pointer.
void clickAt(QWidget& widget, QPoint point) {
    const QPoint global = widget.mapToGlobal(point);
    runXdotool(QStringList{QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                           QStringLiteral("click"), QStringLiteral("1")});
}

}  // namespace

class UnderWindowManager : public ViewsTest {
protected:
    // The left pane's card alone in an active window, the list holding the keyboard.
    PaneBrowserCard& activeCard(VornGroundBackground& ground, SledViewModel& model) {
        PaneBrowserCard& card = showPaneCard(ground, *model.leftPane(), model, QSize(620, 420));
        ground.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&ground));
        card.listView()->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(viewsWaitFor([&] { return card.listView()->hasFocus(); }));
        return card;
    }
};

// Tab from the filter field reaches the list, Down moves the focus row, Space selects as a click
// does, Delete does nothing, Home and End reach the ends, a typed letter moves to its name, Enter
// opens the folder: all from the X server's own key events.
TEST_F(UnderWindowManager, TheListAnswersRealKeyPresses) {
    if (!underWindowManager()) GTEST_SKIP() << "runs under Xvfb and openbox (keyboard-window-manager.test.sh)";
    fs::create_directory(left / "docs");
    left.write("a-first.txt", "first");
    left.write("b-second.txt", "second");
    auto model = makeModel();
    PaneBrowserState& pane = *model->leftPane();
    VornGroundBackground ground(VornProductPalette::deepCoral);
    PaneBrowserCard* card = &showPaneCard(ground, pane, *model, QSize(620, 420));
    ground.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ground));
    SledPaneListView& list = *card->listView();
    card->filterField()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(viewsWaitFor([&] { return card->filterField()->hasFocus(); }));

    pressKeys({QStringLiteral("Tab")});
    ASSERT_TRUE(viewsWaitFor([&] { return list.hasFocus(); }));
    EXPECT_EQ(list.currentIndex().row(), explorerRowOf(*card, "docs"));
    pressKeys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("space")});
    EXPECT_EQ(list.currentIndex().row(), explorerRowOf(*card, "b-second.txt"));
    EXPECT_EQ(pane.selectedPaths(), std::set<std::string>{(left / "b-second.txt").string()});
    pressKeys({QStringLiteral("Delete"), QStringLiteral("ctrl+a")});
    EXPECT_TRUE(fs::exists(left / "b-second.txt"));
    EXPECT_EQ(pane.selectedPaths(), std::set<std::string>{(left / "b-second.txt").string()});
    pressKeys({QStringLiteral("Home"), QStringLiteral("End")});
    EXPECT_EQ(list.currentIndex().row(), explorerRowOf(*card, "b-second.txt"));
    pressKeys({QStringLiteral("a")});
    EXPECT_EQ(list.currentIndex().row(), explorerRowOf(*card, "a-first.txt"));
    EXPECT_EQ(pane.selectedPaths(), std::set<std::string>{(left / "b-second.txt").string()});
    pressKeys({QStringLiteral("Up"), QStringLiteral("Return")});
    EXPECT_EQ(pane.currentPath(), (left / "docs").string());
}

// The session's screen (a 1366 × 768 laptop's, no panel) is lower than the default window with the window
// manager's title bar: the window opens smaller, inside the screen, frame and all.
TEST_F(UnderWindowManager, TheWindowOpensInsideAScreenLowerThanItsDefault) {
    if (!underWindowManager()) GTEST_SKIP() << "runs under Xvfb and openbox (keyboard-window-manager.test.sh)";
    auto model = makeModel();
    SledMainWindow window(*model);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    ASSERT_LE(available.height(), SledMainWindow::defaultWindowSize.height() + 10);
    window.placeOnScreen(screen);
    window.show();
    ASSERT_TRUE(viewsWaitFor([&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); }));
    // Once the window manager has framed it, the whole frame lies on the screen.
    ASSERT_TRUE(viewsWaitFor([&] {
        return !window.windowHandle()->frameMargins().isNull() && available.contains(window.frameGeometry()) &&
               window.height() < SledMainWindow::defaultWindowSize.height();
    })) << "frame " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    EXPECT_EQ(window.width(), SledMainWindow::defaultWindowSize.width());
    EXPECT_GE(window.height(), SledMainWindow::minimumWindowSize.height());
}

// Typed names: a space inside one is a letter of it (and selects nothing), a space on its own
// selects; the dotted and dotless i of Turkish are one letter whichever case is typed, and other
// letters fold as Unicode folds them.
TEST_F(UnderWindowManager, TypedNamesTakeSpacesAndEveryFormOfI) {
    if (!underWindowManager()) GTEST_SKIP() << "runs under Xvfb and openbox (keyboard-window-manager.test.sh)";
    for (const char* name : {"my file.txt", "my notes.txt", "Install.txt", "İstanbul.txt", "Irmak", "ilk.txt",
                             "Straße.txt", "Ölçü.txt"}) {
        left.write(name, "x");
    }
    const TypingPauseOutOfTheWay pause;
    auto model = makeModel();
    PaneBrowserState& pane = *model->leftPane();
    VornGroundBackground ground(VornProductPalette::deepCoral);
    PaneBrowserCard& card = activeCard(ground, *model);
    SledPaneListView& list = *card.listView();

    struct Case {
        QStringList keys;
        std::string reaches;
    };
    const std::vector<Case> cases{
        {{"m", "y", "space", "n"}, "my notes.txt"},
        {{"i", "s", "t"}, "İstanbul.txt"},
        {{"I", "s", "t"}, "İstanbul.txt"},
        {{"Iabovedot", "s", "t"}, "İstanbul.txt"},
        {{"idotless", "s", "t"}, "İstanbul.txt"},
        {{"idotless", "r", "m"}, "Irmak"},
        {{"i", "r", "m"}, "Irmak"},
        {{"i", "n"}, "Install.txt"},
        {{"idotless", "n"}, "Install.txt"},
        {{"Iabovedot", "l", "k"}, "ilk.txt"},
        {{"s", "t", "r", "a", "s", "s"}, "Straße.txt"},
        {{"odiaeresis", "L"}, "Ölçü.txt"},
    };
    for (const Case& c : cases) {
        list.forgetTypedPrefix();
        pressKeys(c.keys);
        EXPECT_EQ(list.currentIndex().row(), explorerRowOf(card, c.reaches)) << c.keys.join(' ').toStdString();
        EXPECT_TRUE(pane.selectedPaths().empty()) << c.keys.join(' ').toStdString();
    }

    // A space on its own, with no name being typed, still selects the focus row.
    list.forgetTypedPrefix();
    pressKeys({QStringLiteral("m"), QStringLiteral("y")});
    list.forgetTypedPrefix();
    pressKeys({QStringLiteral("space")});
    EXPECT_EQ(pane.selectedPaths(), std::set<std::string>{(left / "my file.txt").string()});
    EXPECT_EQ(card.countsLabel()->text(), QStringLiteral("8 items • 1 selected"));
}

// A folder that is opened starts at its top with the focus row on its first entry, whether it is
// reached by its typed path or through an empty folder; listing the same folder again keeps the
// place the keyboard left.
TEST_F(UnderWindowManager, AnOpenedFolderStartsAtItsTopAndARefreshKeepsThePlace) {
    if (!underWindowManager()) GTEST_SKIP() << "runs under Xvfb and openbox (keyboard-window-manager.test.sh)";
    for (const char* folder : {"big", "large"}) {
        fs::create_directory(left / folder);
        for (int i = 0; i < 2030; ++i) {
            std::ofstream(left / folder / ("entry-" + std::to_string(10000 + i) + ".txt")) << i;
        }
    }
    fs::create_directory(left / "empty");
    auto model = makeModel();
    PaneBrowserState& pane = *model->leftPane();
    VornGroundBackground ground(VornProductPalette::deepCoral);
    PaneBrowserCard& card = activeCard(ground, *model);
    SledPaneListView& list = *card.listView();
    QScrollBar& scroll = *list.verticalScrollBar();

    auto openByTypedPath = [&](const fs::path& folder) {
        card.pathField()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(viewsWaitFor([&] { return card.pathField()->hasFocus(); }));
        card.pathField()->setText(QString::fromStdString(folder.string()));
        pressKeys({QStringLiteral("Return")});
        ASSERT_TRUE(viewsWaitFor([&] {
            return pane.currentPath() == folder.string() && pane.listingIsCurrent() && !pane.isLoading();
        }));
        // An empty folder shows its message instead of the list.
        if (list.model()->rowCount() > 0) {
            list.setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(viewsWaitFor([&] { return list.hasFocus(); }));
        }
    };
    auto expectAtTop = [&](const char* how) {
        QCoreApplication::processEvents();
        list.doItemsLayout();
        EXPECT_EQ(list.currentIndex().row(), 0) << how;
        EXPECT_EQ(scroll.value(), 0) << how;
        EXPECT_EQ(list.visualRect(list.model()->index(0, 0)).top(), 0) << how;
    };

    openByTypedPath(left / "big");
    expectAtTop("the first large folder");
    pressKeys({QStringLiteral("End")});
    ASSERT_EQ(list.currentIndex().row(), 2029);
    ASSERT_GT(scroll.value(), 0);

    openByTypedPath(left / "large");
    expectAtTop("a large folder opened by its typed path after End in another");
    pressKeys({QStringLiteral("End")});
    ASSERT_GT(scroll.value(), 0);

    openByTypedPath(left / "empty");
    openByTypedPath(left / "big");
    expectAtTop("a large folder opened through an empty one");

    // The same folder listed again: the focus row and the scroll stay where the keys left them.
    pressKeys({QStringLiteral("End"), QStringLiteral("Up"), QStringLiteral("Up")});
    ASSERT_EQ(list.currentIndex().row(), 2027);
    const int scrolled = scroll.value();
    ASSERT_GT(scrolled, 0);
    fs::remove(left / "big" / "entry-10000.txt");
    model->refresh(&pane);
    ASSERT_TRUE(viewsWaitFor([&] { return !pane.isLoading() && list.model()->rowCount() == 2029; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(list.currentIndex().row(), 2026);
    EXPECT_EQ(pane.entryList()->rows()[2026].name, "entry-12027.txt");
    EXPECT_GT(scroll.value(), 0);
    EXPECT_TRUE(list.viewport()->rect().intersects(list.visualRect(list.currentIndex())));
    pressKeys({QStringLiteral("Down")});
    EXPECT_EQ(list.currentIndex().row(), 2027);
}

// A click on the list while the new-folder or rename row is open brings the keyboard to the list
// and selects as any click does; the row stays open until its own buttons close it.
TEST_F(UnderWindowManager, AClickOnTheListTakesTheKeyboardFromAnOpenInputRow) {
    if (!underWindowManager()) GTEST_SKIP() << "runs under Xvfb and openbox (keyboard-window-manager.test.sh)";
    fs::create_directory(left / "docs");
    left.write("a-first.txt", "first");
    left.write("b-second.txt", "second");
    struct Case {
        const char* row;
        std::function<void(PaneBrowserCard&)> open;
        std::function<QWidget*(PaneBrowserCard&)> rowOf;
        std::function<QLineEdit*(PaneBrowserCard&)> fieldOf;
    };
    const std::vector<Case> cases{
        {"new folder", [](PaneBrowserCard& card) { card.toggleNewFolderInput(); },
         [](PaneBrowserCard& card) { return card.newFolderRow(); },
         [](PaneBrowserCard& card) -> QLineEdit* { return card.newFolderField(); }},
        {"rename", [](PaneBrowserCard& card) { card.beginRename(explorerEntry(card, "a-first.txt")); },
         [](PaneBrowserCard& card) { return card.renameRow(); },
         [](PaneBrowserCard& card) -> QLineEdit* { return card.renameField(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        auto model = makeModel();
        PaneBrowserState& pane = *model->leftPane();
        if (pane.currentPath() != left.path().string()) {
            model->openTypedPath(left.path().string(), &pane);
            ASSERT_TRUE(viewsWaitFor([&] { return pane.listingIsCurrent() && !pane.isLoading(); }));
        }
        VornGroundBackground ground(VornProductPalette::deepCoral);
        PaneBrowserCard& card = activeCard(ground, *model);
        SledPaneListView& list = *card.listView();
        c.open(card);
        ASSERT_TRUE(viewsWaitFor([&] { return c.fieldOf(card)->hasFocus() && c.rowOf(card)->isVisible(); }));

        clickAt(*list.viewport(), explorerRowCentre(card, "b-second.txt"));
        ASSERT_TRUE(viewsWaitFor([&] { return list.hasFocus(); }));
        EXPECT_TRUE(c.rowOf(card)->isVisible());
        ASSERT_TRUE(viewsWaitFor([&] { return !list.pendingClickPath(); }));
        EXPECT_EQ(pane.selectedPaths(), std::set<std::string>{(left / "b-second.txt").string()});
        EXPECT_EQ(list.currentIndex().row(), explorerRowOf(card, "b-second.txt"));

        // Typed keys land in the list: a letter, the arrows, Return.
        pressKeys({QStringLiteral("a")});
        EXPECT_EQ(list.currentIndex().row(), explorerRowOf(card, "a-first.txt"));
        pressKeys({QStringLiteral("Up"), QStringLiteral("Return")});
        EXPECT_TRUE(viewsWaitFor([&] { return pane.currentPath() == (left / "docs").string(); }));
        EXPECT_TRUE(c.fieldOf(card)->text().isEmpty() || c.fieldOf(card)->text() == QStringLiteral("a-first.txt"));
    }
}

namespace {

// Who chose the language, and what.
enum class LanguageControl { headerButton, fileMenu };

// The header's language button, opened with the real pointer; its menu as shown.
QMenu& openHeaderLanguageMenu(SledMainWindow& window) {
    VornLanguageMenuButton& button = *window.workspace()->languageButton();
    clickAt(button, button.rect().center());
    EXPECT_TRUE(viewsWaitFor([&] { return button.menu() != nullptr && button.menu()->isVisible(); }));
    return *button.menu();
}

// File › Language, opened with the real pointer (File) and keys (up to Language, then into it).
QMenu& openFileLanguageMenu(SledMainWindow& window) {
    QMenuBar& bar = *window.menuBar();
    clickAt(bar, bar.actionGeometry(window.fileMenu()->menuAction()).center());
    EXPECT_TRUE(viewsWaitFor([&] { return window.fileMenu()->isVisible(); }));
    pressMenuKeys({QStringLiteral("Up"), QStringLiteral("Up")},
                  [&] { return window.fileMenu()->activeAction() == window.languageMenu()->menuAction(); });
    pressMenuKeys({QStringLiteral("Right")}, [&] { return window.languageMenu()->isVisible(); });
    return *window.languageMenu();
}

QMenu& openLanguageMenu(SledMainWindow& window, LanguageControl control) {
    return control == LanguageControl::headerButton ? openHeaderLanguageMenu(window) : openFileLanguageMenu(window);
}

// The entry of `entry` in an open language menu of `control`: the system entry, or a language's.
QAction* languageEntry(QMenu& menu, LanguageControl control, const VornLanguageSelection& entry) {
    const QList<QAction*> actions = menu.actions();
    if (entry.isSystem()) {
        return actions.front();
    }
    const std::string code(entry.language()->code());
    if (control == LanguageControl::fileMenu) {
        for (QAction* action : actions) {
            if (action->data().toString().toStdString() == code) {
                return action;
            }
        }
        return nullptr;
    }
    // The header's menu lists the languages in declaration order after its divider.
    const auto& all = VornLanguage::allCases();
    const auto index = std::find(all.begin(), all.end(), *entry.language()) - all.begin();
    return actions.value(2 + index);
}

// What the entries of an open language menu show: the texts of those that carry the mark.
QStringList markedEntries(const QMenu& menu) {
    QStringList marked;
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator() && !action->icon().isNull()) {
            marked << action->text();
        }
    }
    return marked;
}

// Closes the open menus one by one with Escape.
void closeMenus() {
    while (QWidget* popup = QApplication::activePopupWidget()) {
        pressMenuKeys({QStringLiteral("Escape")}, [&] { return QApplication::activePopupWidget() != popup; });
        if (QApplication::activePopupWidget() == popup) {
            return;
        }
    }
}

}  // namespace

// Whichever control chose the language, the header's button or File › Language, and after a
// restart that finds the choice stored, both menus mark the language in use alone, or the system
// entry alone while the system is followed; the File submenu is built afresh each time it opens.
TEST_F(UnderWindowManager, BothLanguageMenusMarkTheLanguageInUse) {
    if (!underWindowManager()) GTEST_SKIP() << "runs under Xvfb and openbox (keyboard-window-manager.test.sh)";
    struct Step {
        LanguageControl control;
        VornLanguageSelection choice;
        VornLanguage shown;
        const char* stored;
    };
    const VornLanguageSelection system = VornLanguageSelection::system();
    const VornLanguageSelection turkish = VornLanguageSelection::explicitLanguage(VornLanguage::tr);
    const std::vector<Step> steps{
        {LanguageControl::headerButton, turkish, VornLanguage::tr, "tr"},
        {LanguageControl::fileMenu, system, VornLanguage::en, "system"},
        {LanguageControl::fileMenu, turkish, VornLanguage::tr, "tr"},
        {LanguageControl::headerButton, system, VornLanguage::en, "system"},
    };
    std::unique_ptr<SledViewModel> model;
    std::unique_ptr<SledMainWindow> window;
    auto start = [&] {
        window.reset();
        model = makeModel();
        window = std::make_unique<SledMainWindow>(*model);
        window->placeOnScreen(QGuiApplication::primaryScreen());
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    };
    // Both menus, each opened as the user opens it: the one entry marked is `marked`.
    auto expectMarks = [&](const VornLanguageSelection& marked, const char* when) {
        for (const LanguageControl control : {LanguageControl::headerButton, LanguageControl::fileMenu}) {
            SCOPED_TRACE(std::string(when) + (control == LanguageControl::fileMenu ? ", File menu" : ", header button"));
            QMenu& menu = openLanguageMenu(*window, control);
            QAction* entry = languageEntry(menu, control, marked);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(markedEntries(menu), QStringList{entry->text()});
            if (control == LanguageControl::fileMenu) {
                QScreen* screen = QGuiApplication::primaryScreen();
                vornSaveArtefact(screen->grabWindow(0).toImage(),
                                 QStringLiteral("app-file-language-menu-") + QString::fromUtf8(model->language().code().data()));
            }
            closeMenus();
        }
    };

    start();
    for (const Step& step : steps) {
        const std::string what = std::string(step.control == LanguageControl::fileMenu ? "File menu" : "header button") +
                                 " chose " + std::string(step.choice.isSystem() ? "the system" : step.choice.language()->code());
        SCOPED_TRACE(what);
        QMenu& menu = openLanguageMenu(*window, step.control);
        QAction* entry = languageEntry(menu, step.control, step.choice);
        ASSERT_NE(entry, nullptr);
        // A long list scrolls its entry into sight first; the click is the user's.
        menu.setActiveAction(entry);
        QCoreApplication::processEvents();
        clickAt(menu, menu.actionGeometry(entry).center());
        ASSERT_TRUE(viewsWaitFor([&] { return !menu.isVisible() && model->language() == step.shown; }));
        closeMenus();
        EXPECT_EQ(VornLanguage::storedPreferenceCode(), step.stored);
        expectMarks(step.choice, "after the choice");
        // The next start finds the choice stored.
        start();
        EXPECT_EQ(model->language(), step.shown);
        expectMarks(step.choice, "after a restart");
    }
    window.reset();
}
