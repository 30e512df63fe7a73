// Names keep their marks: in every place that shows a file's name, a path or a server's name, the
// marks of Ö, İ, Ç, Ş and ğ stay inside the label that shows them, at scales 1 and 2 and in
// English, Turkish and Arabic. The marks are where the label's picture of the name differs from
// its picture of the same name written without them; a label too low for them cuts them off at its
// edge, so they would reach the edge, or be shorter than where nothing cuts them.

#include "ExplorerTestSupport.h"

#include "LANSledServer.h"
#include "LanAirDropView.h"
#include "MainSledWorkspaceView.h"
#include "RemoteFilePreviewSheetView.h"
#include "SledTransferQueueView.h"
#include "VornGlassInputField.h"
#include "VornGlassTokens.h"
#include "VornGroundBackground.h"
#include "VornPalette.h"
#include "VornTypography.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

const std::string markedName = "Öğrenci ÇŞİ.txt";
const std::string plainName = "Ogrenci CSI.txt";

// The widget as drawn at `scale` device pixels per point, on black.
QImage renderAt(QWidget& widget, double scale) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QImage image((QSizeF(widget.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    widget.render(&image);
    return image;
}

// The device pixels in which two pictures of one widget differ, within `area` (device pixels).
QRect differing(const QImage& one, const QImage& other, QRect area) {
    area = area.intersected(one.rect()).intersected(other.rect());
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb a = one.pixel(x, y);
            const QRgb b = other.pixel(x, y);
            const int difference = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                              std::abs(qBlue(a) - qBlue(b))});
            if (difference > 24) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// The marks of the marked name over the plain one, drawn by the test itself with `font` at
// `scale`, with room all round: what a label that cuts nothing shows of them.
QRect referenceMarks(const QFont& font, double scale) {
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(QString::fromStdString(markedName)) + 20, metrics.height() * 3);
    auto draw = [&](const std::string& name) {
        QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(10, metrics.height() + metrics.ascent()), QString::fromStdString(name));
        return image;
    };
    const QImage marked = draw(markedName);
    return differing(marked, draw(plainName), marked.rect());
}

// One place that shows a name: how to put a name in it, the widget, the font it writes names in
// and the rectangle (in points) its label covers.
struct NamePlace {
    QString place;
    std::function<void(const std::string&)> show;
    std::function<QWidget&()> widget;
    std::function<QFont()> font;
    std::function<QRect()> label;
};

// The marks of a name (its picture with them against its picture without) stand inside the label,
// clear of its edges, and whole: as tall as where nothing cuts them.
void expectWholeMarks(const QRect& marks, const QRect& label, const QRect& reference, double scale) {
    ASSERT_FALSE(marks.isEmpty()) << "no marks drawn";
    EXPECT_GT(marks.top(), label.top()) << "the marks over the capitals reach the label's top edge";
    EXPECT_LT(marks.bottom(), label.bottom()) << "the tails below the letters reach the label's bottom edge";
    EXPECT_GE(marks.height(), reference.height() - scale) << "part of the marks is cut off";
}

QRect deviceRect(const QRect& rect, double scale) {
    return QRectF(QRectF(rect).topLeft() * scale, QRectF(rect).size() * scale).toAlignedRect();
}

class NameInkTest : public ViewsTest {
protected:
    static void expectMarksInside(const NamePlace& place, double scale, const QString& picture) {
        SCOPED_TRACE(place.place.toStdString() + " at scale " + std::to_string(scale));
        place.show(plainName);
        const QImage plain = renderAt(place.widget(), scale);
        place.show(markedName);
        const QImage marked = renderAt(place.widget(), scale);
        vornSaveArtefact(marked, picture);
        const QRect label = deviceRect(place.label(), scale).intersected(marked.rect());
        expectWholeMarks(differing(marked, plain, label), label, referenceMarks(place.font(), scale), scale);
    }
};

}  // namespace

// The preview sheet's title and subtitle (the file's name, then its source and path), the pane's
// endpoint, path field, rename field and rows, and the transfer list's rows.
TEST_F(NameInkTest, NamesAndPathsKeepTheirMarksAtEveryScaleAndLanguage) {
    fs::create_directory(left / "Büyük");
    std::ofstream(left / "Büyük" / markedName) << "marks";
    std::ofstream(left / "Büyük" / plainName) << "marks";
    auto model = makeModel();
    PaneBrowserState& pane = *model->leftPane();
    model->openTypedPath((left / "Büyük").string(), &pane);
    ASSERT_TRUE(viewsWaitFor([&] { return pane.listingIsCurrent() && !pane.isLoading(); }));
    MainSledWorkspaceView view(*model);
    view.resize(1366, 768);
    view.show();
    model->openQuickPreview(explorerPaneEntry(pane, markedName), &pane);
    ASSERT_TRUE(viewsWaitFor([&] { return view.previewSheet() != nullptr && !model->isLoadingPreview(); }));
    RemoteFilePreviewSheetView& sheet = *view.previewSheet();
    ASSERT_TRUE(model->previewResult().has_value());
    const std::string fullPath = model->previewResult()->fullPath;
    const std::string source = model->previewResult()->sourceName;
    const QString subtitleRest = QString::fromUtf8(" \u2022 5 B \u2022 ");

    // Both files copied to the other pane, for the rows of the transfer list.
    pane.setSelectedPaths({explorerPaneEntry(pane, markedName).path, explorerPaneEntry(pane, plainName).path});
    model->transferSelected(&pane, model->rightPane());
    ASSERT_TRUE(viewsWaitFor([&] {
        return model->transfers().size() == 2 &&
               std::all_of(model->transfers().begin(), model->transfers().end(),
                           [](const SledTransferRecord& record) { return record.status == SledTransferStatus::completed; });
    }));
    pane.setSelectedPaths({});
    SledTransferQueueView transfers(*model);
    transfers.resize(900, 300);
    transfers.show();
    auto transferRowOf = [&](const std::string& name) {
        const auto& records = model->transfers();
        const auto found = std::find_if(records.begin(), records.end(),
                                        [&](const SledTransferRecord& record) { return record.fileName == name; });
        return transfers.listView()->visualRect(model->transferList()->index(static_cast<int>(found - records.begin())));
    };

    // The pane's card alone, with its own rename row and list.
    VornGroundBackground ground(VornProductPalette::deepCoral);
    PaneBrowserCard& card = showPaneCard(ground, pane, *model, QSize(620, 420));
    card.beginRename(explorerEntry(card, markedName));
    // No caret or selection in the pictures: only the names' own ink.
    card.renameField()->clearFocus();
    card.renameField()->deselect();
    card.pathField()->clearFocus();
    SledPaneListView& list = *card.listView();
    SledChipButton& endpoint = *card.endpointButton();
    // The chip is as wide as its text; held at one size, the pictures of the two names differ
    // only in their marks.
    endpoint.setText(QStringLiteral("Özel Sunucu İ ") + QString::fromStdString(markedName), endpoint.textFont(),
                     VornGlassTokens::textPrimary());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    endpoint.setFixedSize(endpoint.size());
    auto rowOf = [&](const std::string& name) { return list.visualRect(pane.entryList()->index(explorerRowOf(card, name))); };

    const std::vector<NamePlace> places{
        {QStringLiteral("preview-title"),
         [&](const std::string& name) { sheet.titleLabel()->setText(QString::fromStdString(name)); },
         [&]() -> QWidget& { return *sheet.titleLabel(); }, [&] { return sheet.titleLabel()->font(); },
         [&] { return sheet.titleLabel()->rect(); }},
        {QStringLiteral("preview-subtitle"),
         [&](const std::string& name) {
             // The sheet's own subtitle: where the file is, its size and path, with the name in it.
             const std::string folder = fullPath.substr(0, fullPath.rfind('/') + 1);
             sheet.subtitleLabel()->setText(QString::fromStdString(source) + subtitleRest +
                                            QString::fromStdString(folder + name));
         },
         [&]() -> QWidget& { return *sheet.subtitleLabel(); }, [&] { return sheet.subtitleLabel()->font(); },
         [&] { return sheet.subtitleLabel()->rect(); }},
        {QStringLiteral("pane-endpoint"),
         [&](const std::string& name) {
             const QString server = name == markedName ? QStringLiteral("Özel Sunucu İ ") : QStringLiteral("Ozel Sunucu I ");
             endpoint.setText(server + QString::fromStdString(name), endpoint.textFont(), VornGlassTokens::textPrimary());
         },
         [&]() -> QWidget& { return endpoint; }, [&] { return endpoint.textFont(); }, [&] { return endpoint.rect(); }},
        {QStringLiteral("pane-path"),
         [&](const std::string& name) { card.pathField()->setText(QStringLiteral("/srv/Büyük/") + QString::fromStdString(name)); },
         [&]() -> QWidget& { return *card.pathField(); }, [&] { return card.pathField()->font(); },
         [&] { return card.pathField()->rect(); }},
        {QStringLiteral("pane-rename"),
         [&](const std::string& name) { card.renameField()->setText(QString::fromStdString(name)); },
         [&]() -> QWidget& { return *card.renameField(); }, [&] { return card.renameField()->font(); },
         [&] { return card.renameField()->rect(); }},
    };

    for (const VornLanguage language : {VornLanguage::en, VornLanguage::tr, VornLanguage::ar}) {
        model->setLanguage(language);
        const QString code = QString::fromStdString(std::string(language.code()));
        for (const double scale : {1.0, 2.0}) {
            const QString suffix = code + QStringLiteral("-x") + QString::number(int(scale));
            for (const NamePlace& place : places) {
                expectMarksInside(place, scale, QStringLiteral("name-ink-") + place.place + QLatin1Char('-') + suffix);
            }
            // The rows of the list: each row is the label of its name. The two names' rows are
            // laid over each other, so their difference is the marks.
            list.doItemsLayout();
            const QImage rows = renderAt(*list.viewport(), scale);
            vornSaveArtefact(rows, QStringLiteral("name-ink-pane-rows-") + suffix);
            const QRect markedRow = deviceRect(rowOf(markedName).adjusted(0, 0, 0, -SledPaneRowDelegate::rowGap), scale);
            const QRect plainRow = deviceRect(rowOf(plainName).adjusted(0, 0, 0, -SledPaneRowDelegate::rowGap), scale);
            ASSERT_EQ(markedRow.size(), plainRow.size());
            const QImage markedPicture = rows.copy(markedRow);
            const QImage plainPicture = rows.copy(plainRow);
            SCOPED_TRACE("pane rows " + suffix.toStdString());
            expectWholeMarks(differing(markedPicture, plainPicture, markedPicture.rect()), markedPicture.rect(),
                             referenceMarks(SledPaneRowDelegate::nameFont(false), scale), scale);

            // The transfer list's rows, the same way.
            transfers.listView()->doItemsLayout();
            const QImage transferRows = renderAt(*transfers.listView()->viewport(), scale);
            vornSaveArtefact(transferRows, QStringLiteral("name-ink-transfer-rows-") + suffix);
            const QRect markedTransfer =
                deviceRect(transferRowOf(markedName).adjusted(0, 0, 0, -SledTransferRowDelegate::rowGap), scale);
            const QRect plainTransfer =
                deviceRect(transferRowOf(plainName).adjusted(0, 0, 0, -SledTransferRowDelegate::rowGap), scale);
            ASSERT_EQ(markedTransfer.size(), plainTransfer.size());
            const QImage markedTransferPicture = transferRows.copy(markedTransfer);
            SCOPED_TRACE("transfer rows " + suffix.toStdString());
            expectWholeMarks(differing(markedTransferPicture, transferRows.copy(plainTransfer), markedTransferPicture.rect()),
                             markedTransferPicture.rect(), referenceMarks(vornFont(13, QFont::DemiBold), scale), scale);
        }
        // The whole sheet and card as the user sees them, to be looked at.
        snapshot(sheet, QStringLiteral("name-ink-preview-sheet-") + code);
        snapshot(ground, QStringLiteral("name-ink-pane-") + code);
    }
}

// A LAN peer's card: the name the peer's own server announces.
TEST_F(NameInkTest, APeersNameKeepsItsMarksAtEveryScale) {
    VornTestTempDir peerDownloads;
    LANSledServer peer("Özel Masaüstü İ", peerDownloads.path(), false, "0000");
    const std::uint16_t port = peer.start(0, false, {});
    auto model = makeModel();
    VornGroundBackground ground(VornProductPalette::deepCoral);
    auto* tab = new LanAirDropView(*model, accentColor(VornProductPalette::deepCoral), &ground);
    (new QVBoxLayout(&ground))->addWidget(tab);
    ground.resize(1260, 652);
    ground.show();
    model->connectManualPeer("127.0.0.1", std::to_string(port));
    ASSERT_TRUE(viewsWaitFor([&] { return tab->peerCards().size() == 1; }));
    QLabel& name = *tab->peerCards().front()->nameLabel();
    EXPECT_EQ(name.text(), QStringLiteral("Özel Masaüstü İ"));
    const NamePlace place{QStringLiteral("lan-peer"),
                          [&](const std::string& shown) {
                              name.setText(shown == markedName ? QStringLiteral("Özel Masaüstü İ ÇŞğ")
                                                               : QStringLiteral("Ozel Masaustu I CSg"));
                          },
                          [&]() -> QWidget& { return name; }, [&] { return name.font(); }, [&] { return name.rect(); }};
    for (const double scale : {1.0, 2.0}) {
        expectMarksInside(place, scale, QStringLiteral("name-ink-lan-peer-x") + QString::number(int(scale)));
    }
    snapshot(ground, QStringLiteral("name-ink-lan-peer"));
}
