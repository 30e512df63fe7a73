// In a language read from the right, titles, hints and rows stand on the right, as the menus,
// sheets and buttons already do; in English the same places stand on the left.

#include "ExplorerTestSupport.h"

#include "LanAirDropView.h"
#include "MainSledWorkspaceView.h"
#include "RemoteFilePreviewSheetView.h"
#include "SledTransferQueueView.h"
#include "VornGlassTokens.h"
#include "VornGroundBackground.h"
#include "VornPalette.h"

#include <QLabel>
#include <QListView>
#include <QMenu>

#include <memory>

#include <fstream>

namespace {

// The columns a widget inks, drawn alone on black: its own text and symbols, not its background.
QRect inkOf(QWidget& widget) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 40) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// Whether the ink hugs the right edge of the widget rather than the left.
bool standsRight(QWidget& widget) {
    const QRect ink = inkOf(widget);
    return !ink.isEmpty() && widget.width() - 1 - ink.right() < ink.left();
}

// The column of the rightmost or leftmost pixel of `color` (±40 per channel) inside `area`.
int extremeColumnOf(const QImage& image, const QRect& area, const QColor& color, bool rightmost) {
    int found = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - color.red()) <= 40 && std::abs(pixel.green() - color.green()) <= 40 &&
                std::abs(pixel.blue() - color.blue()) <= 40 &&
                (found < 0 || (rightmost ? x > found : x < found))) {
                found = x;
            }
        }
    }
    return found;
}

}  // namespace

TEST_F(ViewsTest, TitlesHintsAndRowsStandOnTheLeadingSide) {
    left.write("report.pdf", std::string(3000, 'x'));
    auto model = makeModel();
    model->leftPane()->setSelectedPaths({(left / "report.pdf").string()});
    model->transferSelected(model->leftPane(), model->rightPane());
    ASSERT_TRUE(viewsWaitFor([&] {
        return model->transfers().size() == 1 && model->transfers().front().status == SledTransferStatus::completed;
    }));
    ASSERT_TRUE(model->transfers().front().isSHA256Verified);
    model->refresh(model->rightPane());
    ASSERT_TRUE(viewsWaitFor([&] { return !model->rightPane()->isLoading() && !model->rightPane()->entries().empty(); }));

    MainSledWorkspaceView view(*model);
    view.resize(1366, 740);
    view.show();
    auto& lan = dynamic_cast<LanAirDropView&>(*view.page(SledWorkspaceTab::lanAirDrop));
    auto& transfers = dynamic_cast<SledTransferQueueView&>(*view.page(SledWorkspaceTab::transfers));

    for (const VornLanguage language : {VornLanguage::en, VornLanguage::ar}) {
        model->setLanguage(language);
        const bool right = language.isRTL();
        const QString code = QString::fromStdString(std::string(language.code()));
        SCOPED_TRACE(code.toStdString());

        view.tabButton(SledWorkspaceTab::lanAirDrop)->click();
        ASSERT_TRUE(viewsWaitFor([&] { return lan.isVisible(); }));
        for (QLabel* label : {lan.titleLabel(), lan.subtitleLabel(), lan.portalCaptionLabel(), lan.portalAddressLabel(),
                              lan.scanningHintLabel()}) {
            ASSERT_TRUE(label->isVisible()) << label->text().toStdString();
            EXPECT_EQ(standsRight(*label), right) << label->text().toStdString();
        }
        snapshot(view, QStringLiteral("direction-lan-") + code);

        view.tabButton(SledWorkspaceTab::transfers)->click();
        ASSERT_TRUE(viewsWaitFor([&] { return transfers.isVisible(); }));
        EXPECT_EQ(standsRight(*transfers.titleLabel()), right);
        EXPECT_EQ(standsRight(*transfers.subtitleLabel()), right);
        // The row leads with its status symbol: the green of a verified transfer nearest the
        // leading edge is the symbol's (the badge's green stands further in, beside the size).
        QListView& list = *transfers.listView();
        list.doItemsLayout();
        const QImage rows = snapshot(*list.viewport(), QStringLiteral("direction-transfer-rows-") + code);
        const QRect row = list.visualRect(model->transferList()->index(0));
        const int symbolColumn = extremeColumnOf(rows, row, VornGlassTokens::success(), right);
        ASSERT_GE(symbolColumn, 0);
        if (right) {
            EXPECT_GT(symbolColumn, row.right() - 40);
        } else {
            EXPECT_LT(symbolColumn, row.left() + 40);
        }
        snapshot(view, QStringLiteral("direction-transfers-") + code);

        // The preview sheet's title stands beside the logo, away from the close button.
        view.tabButton(SledWorkspaceTab::dualPane)->click();
        model->openQuickPreview(model->rightPane()->entries().front(), model->rightPane());
        ASSERT_TRUE(viewsWaitFor([&] { return view.previewSheet() != nullptr && !model->isLoadingPreview(); }));
        RemoteFilePreviewSheetView& sheet = *view.previewSheet();
        EXPECT_EQ(standsRight(*sheet.titleLabel()), right);
        EXPECT_EQ(standsRight(*sheet.subtitleLabel()), right);
        snapshot(sheet, QStringLiteral("direction-preview-") + code);
        sheet.reject();
        ASSERT_TRUE(viewsWaitFor([&] { return view.previewSheet() == nullptr; }));

        // The explorer's menus read in the language's direction, though the panes keep theirs.
        VornGroundBackground ground(VornProductPalette::deepCoral);
        PaneBrowserCard& card = showPaneCard(ground, *model->rightPane(), *model, QSize(620, 420));
        const std::unique_ptr<QMenu> menu(card.buildContextMenu(model->rightPane()->entries().front(), card.listView()));
        EXPECT_EQ(menu->layoutDirection(), right ? Qt::RightToLeft : Qt::LeftToRight);
        const std::unique_ptr<QMenu> endpoints(card.buildEndpointMenu(&card));
        EXPECT_EQ(endpoints->layoutDirection(), right ? Qt::RightToLeft : Qt::LeftToRight);
    }
}
