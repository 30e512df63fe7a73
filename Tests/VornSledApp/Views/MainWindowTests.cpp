#include "DualPaneExplorerView.h"
#include "LanAirDropView.h"
#include "MainSledWorkspaceView.h"
#include "PaneBrowserCard.h"
#include "SledChrome.h"
#include "SledMainWindow.h"
#include "SledProfileRepository.h"
#include "ViewsTestSupport.h"
#include "VornButtons.h"
#include "VornGlassTokens.h"
#include "VornToastBanner.h"
#include "VornTypography.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>

#include <fstream>

namespace {

struct MenuItem {
    const char* english;
    const char* turkish;
    QKeySequence shortcut;
};

// The File menu from top to bottom; an empty title is a divider.
const std::vector<MenuItem>& fileMenuTable() {
    static const std::vector<MenuItem> table{
        {"New SFTP / S3 / R2 Connection\u2026", "Yeni SFTP / S3 / R2 Bağlantısı\u2026", QKeySequence(Qt::CTRL | Qt::Key_N)},
        {"Refresh Both Panes", "Her İki Paneli Yenile", QKeySequence(Qt::CTRL | Qt::Key_R)},
        {"Preview Dual-Pane Sync\u2026", "Çift Panel Senkronizasyon Önizle\u2026", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {"", "", {}},
        {"Dual-Pane Manager", "Çift Panelli Yönetici", QKeySequence(Qt::CTRL | Qt::Key_1)},
        {"LAN Drop && Clipboard", "Yerel Ağ Drop && Pano", QKeySequence(Qt::CTRL | Qt::Key_2)},
        {"Transfers && SHA-256", "Transferler && SHA-256", QKeySequence(Qt::CTRL | Qt::Key_3)},
        {"", "", {}},
        {"Language", "Dil", {}},
        {"", "", {}},
        {"Quit VornSled", "VornSled'den Çık", QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    return table;
}

// The window at `size`, shown on its LAN tab; nothing when it is not shown.
LanAirDropView* showLANTab(SledMainWindow& window, SledViewModel& model, QSize size) {
    window.resize(size);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        return nullptr;
    }
    model.setActiveTab(SledWorkspaceTab::lanAirDrop);
    return dynamic_cast<LanAirDropView*>(window.workspace()->page(SledWorkspaceTab::lanAirDrop));
}

// Changes the language and lets the layouts settle (retitled widgets grow in posted events).
void setLanguageAndSettle(SledViewModel& model, VornLanguage language) {
    model.setLanguage(language);
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QAction* actionTitled(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
        if (action->text() == title) {
            return action;
        }
    }
    return nullptr;
}

}  // namespace

// The window's frame and the File menu, in both languages: every title, divider and shortcut,
// retitled at once when the language changes.
TEST_F(ViewsTest, MainWindowFrameAndFileMenuFollowTheLanguage) {
    auto model = makeModel();
    SledMainWindow window(*model);
    EXPECT_EQ(window.objectName(), "main");
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("VornSled \u2014 by Vornworks"));
    EXPECT_EQ(window.minimumSize(), QSize(1080, 680));
    EXPECT_EQ(window.size(), QSize(1260, 790));

    for (const VornLanguage language : {VornLanguage::en, VornLanguage::tr}) {
        model->setLanguage(language);
        const bool turkish = language == VornLanguage::tr;
        EXPECT_EQ(window.fileMenu()->title(), turkish ? "Dosya" : "File");
        const QList<QAction*> actions = window.fileMenu()->actions();
        ASSERT_EQ(actions.size(), static_cast<qsizetype>(fileMenuTable().size()));
        for (std::size_t index = 0; index < fileMenuTable().size(); ++index) {
            const MenuItem& item = fileMenuTable()[index];
            QAction* action = actions[static_cast<qsizetype>(index)];
            SCOPED_TRACE(item.english);
            EXPECT_EQ(action->isSeparator(), std::string(item.english).empty());
            EXPECT_EQ(action->text(), QString::fromUtf8(turkish ? item.turkish : item.english));
            EXPECT_EQ(action->shortcut(), item.shortcut);
        }
        // The language submenu: the system entry, a divider, then every language by English name.
        const QList<QAction*> languages = window.languageMenu()->actions();
        ASSERT_EQ(languages.size(), static_cast<qsizetype>(VornLanguage::sortedCases().size() + 2));
        EXPECT_TRUE(languages[0]->text().startsWith(turkish ? "Sistem Dili (" : "System Language ("));
        EXPECT_TRUE(languages[1]->isSeparator());
        EXPECT_EQ(languages[2]->data().toString().toStdString(), VornLanguage::sortedCases().front().code());
    }

    // Each command acts on the model.
    model->setLanguage(VornLanguage::en);
    actionTitled(window.fileMenu(), "Transfers && SHA-256")->trigger();
    EXPECT_EQ(model->activeTab(), SledWorkspaceTab::transfers);
    actionTitled(window.fileMenu(), "LAN Drop && Clipboard")->trigger();
    EXPECT_EQ(model->activeTab(), SledWorkspaceTab::lanAirDrop);
    actionTitled(window.fileMenu(), "New SFTP / S3 / R2 Connection\u2026")->trigger();
    EXPECT_TRUE(model->showingProfileSheet());
    EXPECT_FALSE(model->editingProfile().has_value());

    // Picking a language in the submenu renames the menu at once.
    for (QAction* action : window.languageMenu()->actions()) {
        if (action->data().toString() == "tr") {
            action->trigger();
        }
    }
    EXPECT_EQ(model->language(), VornLanguage::tr);
    EXPECT_EQ(window.fileMenu()->title(), "Dosya");
    EXPECT_EQ(window.workspace()->addServerButton()->label(), "Sunucu Ekle");
}

// The toolbar and the status bar show the model's counts, receiver and settings, and write the two
// settings back through the model into the profile store.
TEST_F(ViewsTest, ToolbarAndStatusBarShowAndWriteTheModel) {
    auto model = makeModel();
    MainSledWorkspaceView view(*model);
    view.resize(1228, 700);

    EXPECT_EQ(view.tabButton(SledWorkspaceTab::transfers)->title(), "Transfers (0)");
    EXPECT_EQ(view.countsLabel()->text(), QString::fromUtf8("0 LAN peer(s) • 0 saved server(s)"));
    EXPECT_EQ(view.receiverLabel()->text(), "LAN Receiver Paused");
    EXPECT_EQ(view.receiverDot()->color(), VornGlassTokens::warning());

    // The tab buttons select the page.
    QTest::mouseClick(view.tabButton(SledWorkspaceTab::lanAirDrop), Qt::LeftButton);
    EXPECT_EQ(model->activeTab(), SledWorkspaceTab::lanAirDrop);
    EXPECT_TRUE(view.tabButton(SledWorkspaceTab::lanAirDrop)->isActive());
    EXPECT_FALSE(view.tabButton(SledWorkspaceTab::dualPane)->isActive());
    EXPECT_EQ(view.currentPage(), view.page(SledWorkspaceTab::lanAirDrop));

    // The SHA-256 switch and the streams menu are saved in the store.
    const bool verify = model->settings().verifySHA256OnTransfer;
    QTest::mouseClick(view.verifyToggle(), Qt::LeftButton);
    EXPECT_EQ(model->settings().verifySHA256OnTransfer, !verify);
    std::unique_ptr<QMenu> menu(view.buildStreamsMenu(&view));
    ASSERT_EQ(menu->actions().size(), 5);
    EXPECT_EQ(menu->actions()[3]->text(), QString::fromUtf8("6× Parallel Streams"));
    menu->actions()[3]->trigger();
    EXPECT_EQ(model->settings().parallelWorkers, 6);
    EXPECT_EQ(view.streamsButton()->label(), QString::fromUtf8("6×"));
    {
        SledProfileRepository stored(data.path());
        EXPECT_EQ(stored.currentSnapshot().settings.verifySHA256OnTransfer, !verify);
        EXPECT_EQ(stored.currentSnapshot().settings.parallelWorkers, 6);
    }
    // A stored count the menu does not offer is shown as it is.
    view.setParallelWorkers(3);
    EXPECT_EQ(view.streamsButton()->label(), QString::fromUtf8("3×"));

    // "Add Server" after editing a profile opens an empty form.
    ConnectionProfile profile;
    profile.id = VornUUID::random();
    profile.name = "Edited";
    model->openEditProfileSheet(profile);
    model->setShowingProfileSheet(false);
    QTest::mouseClick(view.addServerButton(), Qt::LeftButton);
    EXPECT_TRUE(model->showingProfileSheet());
    EXPECT_FALSE(model->editingProfile().has_value());
    model->setShowingProfileSheet(false);

    // The receiver on loopback: the dot turns to success and the address shows the bound port.
    QSignalSpy settled(model.get(), &SledViewModel::lanServicesSettled);
    model->startLANServices();
    ASSERT_TRUE(viewsWaitFor([&] { return model->isLANServerRunning(); }));
    EXPECT_EQ(view.receiverDot()->color(), VornGlassTokens::success());
    EXPECT_EQ(view.receiverLabel()->text().toStdString(), "LAN Drop: " + model->lanPortalURLString());
    EXPECT_NE(model->activeLANPort(), 0);

    // Turkish retitles everything at once; the product name stays.
    model->setLanguage(VornLanguage::tr);
    EXPECT_EQ(view.tabButton(SledWorkspaceTab::transfers)->title(), "Transferler (0)");
    EXPECT_EQ(view.tabButton(SledWorkspaceTab::dualPane)->title(), QString::fromUtf8("Çift Panel"));
    EXPECT_EQ(view.countsLabel()->text(), QString::fromUtf8("0 yerel ağ cihazı • 0 kayıtlı sunucu"));
    EXPECT_EQ(view.verifyToggle()->text(), QString::fromUtf8("SHA-256 Doğrula"));
    EXPECT_TRUE(view.taglineLabel()->text().startsWith(QString::fromUtf8("Çift Panelli")));
    model->setLanguage(VornLanguage::en);
    model->stopLANServices();
    ASSERT_TRUE(viewsWaitFor([&] { return !model->isLANServerRunning(); }));
}

// Files opened with the program go to the LAN shelf on the LAN tab; an empty list changes nothing.
TEST_F(ViewsTest, OpenedFilesGoToTheLANShelf) {
    auto model = makeModel();
    SledMainWindow::openFiles(*model, {});
    EXPECT_EQ(model->activeTab(), SledWorkspaceTab::dualPane);

    VornTestTempDir files;
    std::vector<std::filesystem::path> paths{files.path() / "alpha.txt", files.path() / "beta.bin"};
    for (const auto& path : paths) {
        std::ofstream(path) << "content of " << path.filename().string();
    }
    SledMainWindow::openFiles(*model, paths);
    EXPECT_EQ(model->activeTab(), SledWorkspaceTab::lanAirDrop);
    ASSERT_TRUE(viewsWaitFor([&] { return model->sharedLANFiles().size() == 2; }));
}

// The toast shows the model's message at the bottom centre and lets clicks through.
TEST_F(ViewsTest, ToastShowsTheMessageAndLetsClicksThrough) {
    auto model = makeModel();
    MainSledWorkspaceView view(*model);
    view.resize(1228, 700);
    view.show();
    model->showToast("Copied LAN URL");
    ASSERT_TRUE(view.toast()->isVisible());
    EXPECT_EQ(view.toast()->message(), "Copied LAN URL");
    EXPECT_TRUE(view.toast()->testAttribute(Qt::WA_TransparentForMouseEvents));
    model->showToast("Mac clipboard is empty.", true);
    EXPECT_TRUE(view.toast()->isError());
    ASSERT_TRUE(viewsWaitFor([&] { return !view.toast()->isVisible(); }));
}

// Pictures of the whole window in both languages, with a toast, for a person to look at.
TEST_F(ViewsTest, MainWindowPictures) {
    auto model = makeModel();
    SledMainWindow window(*model);
    window.show();
    for (const VornLanguage language : {VornLanguage::en, VornLanguage::tr}) {
        model->setLanguage(language);
        model->showToast(model->t("Copied LAN URL", "LAN URL kopyalandı"));
        QTest::qWait(400);
        const QImage image = snapshot(window, QStringLiteral("app-main-window-") + QString::fromUtf8(language.code().data()));
        EXPECT_EQ(image.size(), QSize(1260, 790));
    }
    model->setLanguage(VornLanguage::en);
}

// The smallest window in both languages: the toolbar's tabs, its tagline and "Add Server", "This
// Computer" and a 24-character connection name show in full; a longer name gives way in its middle
// and shows whole in the chip's tooltip. (A scale factor multiplies pixels, not these device-independent
// sizes, so this holds at scale 2 as well; the screenshots show both.)
TEST_F(ViewsTest, NamesReadInFullInTheSmallestWindow) {
    const std::string name24 = "Production Media Storage";
    ASSERT_EQ(name24.size(), 24u);
    const std::string longName = "Production Media Storage Frankfurt Replica 2";
    std::vector<ConnectionProfile> profiles;
    for (const std::string& name : {name24, longName}) {
        ConnectionProfile profile;
        profile.id = VornUUID::random();
        profile.name = name;
        profile.kind = ConnectionProtocolKind::awsS3;
        profile.bucket = "media";
        profile.region = "eu-central-1";
        profiles.push_back(profile);
    }
    SledProfileRepository(data.path()).saveProfiles(profiles);
    auto model = makeModel();
    ASSERT_EQ(model->profiles().size(), 2u);
    SledMainWindow window(*model);
    window.resize(SledMainWindow::minimumWindowSize);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.size(), QSize(1080, 680));
    auto* explorer = static_cast<DualPaneExplorerView*>(window.workspace()->page(SledWorkspaceTab::dualPane));
    PaneBrowserCard& left = *explorer->leftCard();
    PaneBrowserCard& right = *explorer->rightCard();

    auto settle = [] {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    auto inFull = [](QWidget* widget) { return widget->isVisible() && widget->width() >= widget->sizeHint().width(); };
    for (const VornLanguage language : {VornLanguage::en, VornLanguage::tr}) {
        model->setLanguage(language);
        model->selectEndpoint(PaneEndpoint::remote(profiles[0].id), model->rightPane());
        settle();
        const char* code = language.code().data();
        EXPECT_EQ(left.endpointButton()->text(), language == VornLanguage::en ? "This Computer" : "Bu Bilgisayar");
        EXPECT_FALSE(left.endpointButton()->isTextElided()) << code;
        EXPECT_EQ(right.endpointButton()->text().toStdString(), name24);
        EXPECT_FALSE(right.endpointButton()->isTextElided()) << code;
        EXPECT_TRUE(right.endpointButton()->toolTip().isEmpty());
        EXPECT_TRUE(inFull(window.workspace()->addServerButton())) << code;
        // The tagline reads whole, on a second line where one is too short.
        EXPECT_FALSE(window.workspace()->taglineLabel()->isElided()) << code;
        for (const SledWorkspaceTab tab : {SledWorkspaceTab::dualPane, SledWorkspaceTab::lanAirDrop, SledWorkspaceTab::transfers}) {
            EXPECT_TRUE(inFull(window.workspace()->tabButton(tab))) << code;
        }
        // Every tool of the pane stays on screen, beside the name or below it.
        for (QWidget* tool : {static_cast<QWidget*>(right.refreshButton()), static_cast<QWidget*>(right.editConnectionButton())}) {
            EXPECT_TRUE(right.rect().contains(QRect(tool->mapTo(&right, QPoint(0, 0)), tool->size()))) << code;
        }
        snapshot(window, QStringLiteral("app-main-window-smallest-") + QString::fromUtf8(code));

        model->selectEndpoint(PaneEndpoint::remote(profiles[1].id), model->rightPane());
        settle();
        EXPECT_TRUE(right.endpointButton()->isTextElided()) << code;
        EXPECT_EQ(right.endpointButton()->toolTip().toStdString(), longName);
        snapshot(window, QStringLiteral("app-main-window-smallest-long-name-") + QString::fromUtf8(code));
    }
    model->setLanguage(VornLanguage::en);
}

// Where the window opens: the default size where the screen's free area holds it, else the area
// (less the window manager's frame), never below the minimum; centred, and with the title bar's
// corner inside the area even on a screen smaller than the minimum.
TEST(SledMainWindowPlacement, TheWindowOpensInsideTheScreensFreeArea) {
    struct Case {
        const char* screen;
        QRect available;
        QMargins frame;
        QRect expected;
    };
    const std::vector<Case> cases{
        {"a large screen", QRect(0, 0, 1920, 1080), {}, QRect(330, 145, 1260, 790)},
        {"a large screen with a frame", QRect(0, 0, 1920, 1080), QMargins(1, 24, 1, 1), QRect(330, 157, 1260, 790)},
        {"a laptop screen below a top panel", QRect(0, 27, 1366, 741), QMargins(1, 24, 1, 1),
         QRect(53, 51, 1260, 716)},
        {"a screen as small as the minimum", QRect(0, 0, 1080, 680), {}, QRect(0, 0, 1080, 680)},
        {"a screen smaller than the minimum", QRect(0, 32, 1024, 568), QMargins(0, 20, 0, 0), QRect(0, 52, 1080, 680)},
        {"a second screen to the right", QRect(1920, 0, 1366, 768), {}, QRect(1973, 0, 1260, 768)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const QRect inside = SledMainWindow::openingGeometry(c.available, c.frame);
        EXPECT_EQ(inside, c.expected);
        const QRect framed = inside.marginsAdded(c.frame);
        if (c.available.width() >= SledMainWindow::minimumWindowSize.width() + c.frame.left() + c.frame.right() &&
            c.available.height() >= SledMainWindow::minimumWindowSize.height() + c.frame.top() + c.frame.bottom()) {
            EXPECT_TRUE(c.available.contains(framed));
        } else {
            EXPECT_TRUE(c.available.contains(framed.topLeft()));
        }
        EXPECT_GE(inside.width(), SledMainWindow::minimumWindowSize.width());
        EXPECT_GE(inside.height(), SledMainWindow::minimumWindowSize.height());
    }
}

// The LAN tab in the smallest window, in both languages: every card title and every hint reads
// whole, wrapping onto more lines where the card is narrow, never cut or shortened.
TEST_F(ViewsTest, TheLANTabReadsWholeInTheSmallestWindow) {
    auto model = makeModel();
    SledMainWindow window(*model);
    LanAirDropView* lan = showLANTab(window, *model, SledMainWindow::minimumWindowSize);
    ASSERT_NE(lan, nullptr);
    for (const VornLanguage language : {VornLanguage::en, VornLanguage::tr}) {
        const char* code = language.code().data();
        setLanguageAndSettle(*model, language);
        ASSERT_EQ(window.size(), SledMainWindow::minimumWindowSize);
        ASSERT_TRUE(lan->showsScanningHint());
        for (LanCardTitle* title : {lan->shelfTitle(), lan->peersTitle(), lan->clipboardTitle(), lan->receivedTitle()}) {
            SCOPED_TRACE(title->text().toStdString());
            EXPECT_TRUE(title->isVisible()) << code;
            EXPECT_GE(title->width(), title->minimumSizeHint().width()) << code;
            EXPECT_GE(title->height(), title->heightForWidth(title->width())) << code << " the title's lines are cut";
        }
        // Every wrapping text of the tab gets the height its lines take at its width.
        for (QLabel* label : lan->findChildren<QLabel*>()) {
            if (label->isVisibleTo(lan) && label->wordWrap() && !label->text().isEmpty()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << code << " cut: " << label->text().toStdString();
            }
        }
        QLabel* hint = lan->scanningHintLabel();
        const QRect inHint(hint->mapTo(lan->scanningHint(), QPoint(0, 0)), hint->size());
        EXPECT_TRUE(lan->scanningHint()->rect().contains(inHint)) << code;
        snapshot(window, QStringLiteral("app-lan-smallest-") + QString::fromUtf8(code));
    }
    model->setLanguage(VornLanguage::en);
}

// The received-files card's empty text in a 1366 × 768 window, in both languages: its folder
// "~/Downloads/VornSled" is drawn on one line, measured on the lines the label lays its text out on
// at the width it was given; the text itself still wraps between words.
TEST_F(ViewsTest, TheReceivedFilesHintKeepsItsFolderOnOneLine) {
    auto model = makeModel();
    SledMainWindow window(*model);
    LanAirDropView* lan = showLANTab(window, *model, QSize(1366, 768));
    ASSERT_NE(lan, nullptr);
    for (const VornLanguage language : {VornLanguage::en, VornLanguage::tr}) {
        const char* code = language.code().data();
        setLanguageAndSettle(*model, language);
        ASSERT_EQ(window.size(), QSize(1366, 768));
        QLabel* hint = lan->receivedEmptyLabel();
        ASSERT_TRUE(hint->isVisible()) << code;
        ASSERT_TRUE(hint->wordWrap());
        const QString text = hint->text();
        const int width = hint->contentsRect().width();
        double height = 0;
        const auto lines = vornWrappedLines(text, hint->font(), width, &height);
        // These are the label's own lines: they take the height it measures its text with.
        EXPECT_NEAR(height, QFontMetrics(hint->font()).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height(), 1.0)
            << code;
        EXPECT_LE(hint->heightForWidth(width), hint->height()) << code << " the text is cut";
        const qsizetype start = text.indexOf(QLatin1Char('~'));
        const qsizetype end = text.indexOf(QStringLiteral("VornSled"), start) + 8;
        ASSERT_GE(start, 0) << code;
        EXPECT_EQ(QString(text.mid(start, end - start)).remove(QChar(0x2060)), QStringLiteral("~/Downloads/VornSled"));
        EXPECT_EQ(vornLineHolding(lines, start), vornLineHolding(lines, end - 1))
            << code << " at width " << width << ": " << [&] {
                   QStringList shown;
                   for (const VornWrappedLine& line : lines) {
                       shown << line.text;
                   }
                   return shown.join(QStringLiteral(" | ")).toStdString();
               }();
        snapshot(window, QStringLiteral("app-lan-1366-") + QString::fromUtf8(code));
    }
    model->setLanguage(VornLanguage::en);
}

namespace {

// The text a widget's tooltip shows once it is asked for, as the reader sees it: markup rendered,
// plain text as it stands.
QString shownToolTip(QWidget& widget) {
    const QPoint centre = widget.rect().center();
    QHelpEvent ask(QEvent::ToolTip, centre, widget.mapToGlobal(centre));
    QApplication::sendEvent(&widget, &ask);
    for (QWidget* shown : QApplication::allWidgets()) {
        auto* tip = qobject_cast<QLabel*>(shown);
        if (tip != nullptr && shown->objectName() == QLatin1String("qtooltip_label") && shown->isVisible()) {
            const bool rich = tip->textFormat() == Qt::RichText ||
                              (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(tip->text()));
            if (!rich) {
                return tip->text();
            }
            QTextDocument document;
            document.setHtml(tip->text());
            return document.toPlainText();
        }
    }
    return {};
}

}  // namespace

// A name cut short shows whole in its tooltip, character for character, whatever tags it holds.
TEST_F(ViewsTest, TheTooltipOfACutNameShowsItAsItStands) {
    const QString names[] = {
        QStringLiteral("<b>Backup</b> of the studio's media library"),
        QStringLiteral("<img src=\"file:///etc/hostname\"> holiday pictures 2026"),
        QStringLiteral("Tom & Jerry <i>shared</i> &amp; <a href=\"https://example.org\">link</a>"),
        QStringLiteral("<table><tr><td>cell</td></tr></table>   three spaces"),
        QStringLiteral("An ordinary name long enough to be cut short here"),
    };
    QWidget host;
    host.resize(400, 200);
    auto* chip = new SledChipButton(10, 5, &host);
    auto* label = new SledYieldingLabel(VornGlassTokens::textSecondary(), vornFont(11), &host);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    for (const QString& name : names) {
        chip->setText(name, vornFont(13), VornGlassTokens::textPrimary());
        chip->resize(120, chip->sizeHint().height());
        label->setText(name);
        label->setGeometry(0, 60, 120, 20);
        label->repaint();
        ASSERT_TRUE(chip->isTextElided()) << name.toStdString();
        ASSERT_TRUE(label->isElided()) << name.toStdString();
        EXPECT_EQ(shownToolTip(*chip).toStdString(), name.toStdString());
        EXPECT_EQ(shownToolTip(*label).toStdString(), name.toStdString());
        QToolTip::hideText();
    }
    // A name that fits has no tooltip.
    chip->setText(QStringLiteral("<b>x</b>"), vornFont(13), VornGlassTokens::textPrimary());
    chip->resize(chip->sizeHint());
    EXPECT_TRUE(chip->toolTip().isEmpty());
}
