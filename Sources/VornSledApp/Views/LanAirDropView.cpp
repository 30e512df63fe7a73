/*
 * Builds the LAN drop tab out of five glass cards: a receiver card (server toggle, QR code, portal
 * address, PIN toggle), a shelf of files this computer shares, a strip of nearby peers with a
 * manual connect form, a clipboard log and a list of received files. LanAirDropView creates every
 * card in its constructor and connects the view model's change signals to sync methods. Each list
 * card holds a QStackedWidget that those methods switch between an empty state and the list. The
 * three lists are QListViews over the model's item models, painted by delegates that read rows
 * straight from the model's deques through rowAt and take clicks in editorEvent. Typed connect
 * details and the drop highlight live in ui_, and drops reach dropOnShelf or dropOnPeer, which
 * pass local file paths to the model.
 */
#include "LanAirDropView.h"

#include "SledChrome.h"
#include "VornButtons.h"
#include "VornByteFormatter.h"
#include "VornGlassCard.h"
#include "VornGlassInputField.h"
#include "VornGlassTokens.h"
#include "VornLanguageControls.h"
#include "VornPainting.h"
#include "VornSymbol.h"
#include "VornTypography.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTextLayout>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Inset on every side of a row's text and buttons, shared by all three row kinds; the clipboard
// rows also take it twice off the viewport width to get their text width.
constexpr double rowPadding = 8;

QFont captionFont(QFont::Weight weight = QFont::Normal) {
    return vornFont(VornTextStyle::caption, weight);
}
// Goes through the point-size overload of vornFont so a font design, such as monospaced, can go
// with the caption2 size.
QFont caption2Font(QFont::Weight weight = QFont::Normal, VornFontDesign design = VornFontDesign::standard) {
    return vornFont(vornTextStylePoints(VornTextStyle::caption2), weight, design);
}
// The shelf's details end in a digest, which reads best in fixed-width letters.
QFont sharedDetailFont() {
    return caption2Font(QFont::Normal, VornFontDesign::monospaced);
}

// The local files of a drop; addresses of anything else (web links) are left out.
std::vector<std::filesystem::path> droppedFiles(const QMimeData* mime) {
    std::vector<std::filesystem::path> files;
    // A null mime or one without URLs gives an empty list, which dropOnShelf and dropOnPeer both
    // treat as a drop that takes nothing.
    if (mime == nullptr || !mime->hasUrls()) {
        return files;
    }
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            // The bytes of the name as the file system has them, whatever they decode to.
            files.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
        }
    }
    return files;
}

// A multi-line caption that wraps inside its column.
QLabel* wrappingLabel(const QColor& color, const QFont& font, QWidget* parent) {
    QLabel* label = sledLabel(color, font, parent);
    label->setWordWrap(true);
    return label;
}

QListView* makeRowList(QAbstractItemModel* rows, QWidget* parent) {
    auto* list = new QListView(parent);
    list->setModel(rows);
    // No selection and no focus: the delegates paint every row the same way and take clicks only
    // through their editorEvent.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    // Per-pixel scrolling, because rows differ in height (clipboard rows grow with their line
    // count), so item-wise steps would jump unevenly.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Each row asks its delegate's sizeHint; a uniform size would give every clipboard row the
    // height of the first.
    list->setUniformItemSizes(false);
    // The list lays its items out again when it is resized, so clipboard rows, which measure their
    // lines against the viewport width, rewrap to the new width.
    list->setResizeMode(QListView::Adjust);
    list->setMouseTracking(true);
    vornMakeTransparent(list);
    return list;
}

// A glass button's look for a symbol-only button painted inside a row.
void paintRowButton(QPainter& painter, const QRectF& rect, std::string_view symbol) {
    vornPaintGlassButtonShape(painter, rect, false);
    // The symbol is a 13-point square centred on the button; in a 34 by 27 file-row button that
    // leaves 10.5 on each side and 7 above and below.
    const double side = 13;
    VornSymbol::paint(painter, QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side), symbol,
                      VornGlassTokens::textPrimary());
}

bool isLeftRelease(QEvent* event) {
    // Only the release of the left button counts as a click; presses, moves and other buttons make
    // the delegates return false so the view handles them as usual.
    if (event->type() != QEvent::MouseButtonRelease) {
        return false;
    }
    // The cast holds because the event type was checked just above.
    return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
}

// The start of a clipboard text, enough for the three lines a row shows: a peer may send
// megabytes on one line, and a row must not lay all of it out on every paint.
QString clipboardPreview(const std::string& text) {
    constexpr std::size_t previewBytes = 16384;
    // Texts of up to 16384 bytes pass whole; a longer one keeps its first 16384 bytes, and
    // shownLines then lays out no more than 4096 characters of that.
    return sledDisplayText(text.size() > previewBytes ? text.substr(0, previewBytes) : text);
}

// The rounded ground every row of the tab stands on; gives back the row without the gap below it.
QRectF paintRowGround(QPainter& painter, const QRectF& rowRect, int rowGap) {
    // Turns antialiasing on for the rest of the row's paint; every caller saves the painter before
    // and restores it after.
    painter.setRenderHint(QPainter::Antialiasing);
    // The gap at the bottom of the item rect stays unpainted, so rows read as separate tiles;
    // callers place their text inside the returned rect.
    const QRectF row = rowRect.adjusted(0, 0, 0, -rowGap);
    painter.fillPath(vornRoundedRectPath(row, 8), VornGlassTokens::surface1());
    return row;
}

// The shelf's and the received files' rows: a file's name over a line of details, centred on the
// row, and a symbol button at the row's end.
constexpr double fileRowButtonWidth = 34;
// The button's height is also the least height a file row's content takes, even when the two text
// lines are shorter.
constexpr double fileRowButtonHeight = 27;

QFont fileNameFont() {
    return captionFont(QFont::DemiBold);
}

double fileRowTextHeight(const QFont& detailFont) {
    // Name line, a 2-point gap, then the detail line; paintFileRowText uses the same 2 so the
    // block drawn matches the block measured.
    return QFontMetricsF(fileNameFont()).height() + 2 + QFontMetricsF(detailFont).height();
}

QSize fileRowSize(const QStyleOptionViewItem& option, const QFont& detailFont, int rowGap) {
    // For example, text lines that take 31.5 give 8 + 31.5 + 8 = 47.5, which rounds up to 48
    // before the gap is added; a text block under 27 gives 8 + 27 + 8 = 43.
    const double height = rowPadding + std::max(fileRowTextHeight(detailFont), fileRowButtonHeight) + rowPadding;
    return QSize(option.rect.width(), static_cast<int>(std::ceil(height)) + rowGap);
}

QRectF fileRowButtonRect(const QRectF& rowRect, int rowGap) {
    // Takes the whole item rect and strips the gap itself, unlike fileRowTextOrigin, which wants
    // the row already without its gap.
    const QRectF row = rowRect.adjusted(0, 0, 0, -rowGap);
    // Right-aligned one padding in from the row's end and centred on the row's height.
    return QRectF(row.right() - rowPadding - fileRowButtonWidth, row.center().y() - fileRowButtonHeight / 2,
                  fileRowButtonWidth, fileRowButtonHeight);
}

// Where the name line of a file row (the row without its gap) begins.
QPointF fileRowTextOrigin(const QRectF& row, const QFont& detailFont) {
    // The name and detail lines as one block, centred vertically and one padding in from the left.
    return QPointF(row.left() + rowPadding, row.center().y() - fileRowTextHeight(detailFont) / 2);
}

// The name, cut in the middle, over the details, cut at the end, each in its own width.
void paintFileRowText(QPainter& painter, const QPointF& origin, const QString& name, double nameWidth,
                      const QString& detail, const QFont& detailFont, double detailWidth) {
    const QFont nameFont = fileNameFont();
    const QFontMetricsF nameMetrics(nameFont);
    const QFontMetricsF detailMetrics(detailFont);
    painter.setFont(nameFont);
    painter.setPen(VornGlassTokens::textPrimary());
    // Middle elision keeps both the start and the end of a long file name, such as its extension,
    // visible.
    painter.drawText(QRectF(origin.x(), origin.y(), nameWidth, nameMetrics.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     nameMetrics.elidedText(name, Qt::ElideMiddle, nameWidth));
    painter.setFont(detailFont);
    painter.setPen(VornGlassTokens::textMuted());
    // The details sit 2 below the name line, the same gap fileRowTextHeight counts.
    painter.drawText(QRectF(origin.x(), origin.y() + nameMetrics.height() + 2, detailWidth, detailMetrics.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, detailMetrics.elidedText(detail, Qt::ElideRight, detailWidth));
}

template <class Row>
const Row* rowAt(const std::deque<Row>& rows, const QModelIndex& index) {
    // A stale index, one past the end of a deque that has just shrunk, gives null, and every
    // delegate then paints or handles nothing for that row.
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows.size()) {
        return nullptr;
    }
    // The pointer points into the model's deque and holds only until that deque changes, which is
    // why the click handlers copy what they need before calling the model.
    return &rows[static_cast<std::size_t>(index.row())];
}

}  // namespace

std::optional<std::string> LanAirDropUIState::pinOrNone() const {
    // An empty PIN field sends no PIN at all rather than an empty one.
    if (peerPIN.isEmpty()) {
        return std::nullopt;
    }
    return peerPIN.toStdString();
}

// --- Card title -------------------------------------------------------------------------------------

LanCardTitle::LanCardTitle(std::string symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) {
    setFont(vornFont(VornTextStyle::callout, QFont::Bold));
    // A narrow card wraps its title onto more lines rather than cutting it short; a fixed height
    // would hold it to one line.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LanCardTitle::setText(const QString& text) {
    // Only a real change moves anything: the accessible name follows the text, and the geometry is
    // updated because the wrapped height depends on the text.
    if (text != text_) {
        text_ = text;
        setAccessibleName(text);
        updateGeometry();
        update();
    }
}

double LanCardTitle::symbolSide() const {
    // The symbol is a square as tall as one line of the title font, rounded up to whole points.
    return std::ceil(QFontMetricsF(font()).height());
}

QRectF LanCardTitle::textBounds(double width) const {
    // Room for the text after the symbol and a 6-point gap, never below 1; with a 200-wide title
    // and an 18-point symbol that is 176. The 1e6 height lets the box measure every wrapped line.
    const double room = std::max(1.0, width - symbolSide() - 6);
    return QFontMetricsF(font()).boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap | Qt::AlignLeft, text_);
}

QSize LanCardTitle::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The unwrapped size: symbol, gap, the whole text on one line and one spare point; the extra 2
    // in height matches heightForWidth.
    return QSizeF(symbolSide() + 6 + metrics.horizontalAdvance(text_) + 1, metrics.height() + 2).toSize();
}

QSize LanCardTitle::minimumSizeHint() const {
    // As narrow as its longest word: words wrap, none is cut.
    const QFontMetricsF metrics(font());
    double longest = 0;
    // Words are split on spaces only, which is also where the paint's word wrap can break them.
    for (const QString& word : text_.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        longest = std::max(longest, metrics.horizontalAdvance(word));
    }
    return QSizeF(symbolSide() + 6 + std::ceil(longest) + 1, metrics.height() + 2).toSize();
}

bool LanCardTitle::hasHeightForWidth() const {
    return true;
}

int LanCardTitle::heightForWidth(int width) const {
    // At least one line high even for an empty title, plus the same 2 as sizeHint.
    return static_cast<int>(std::ceil(std::max(textBounds(width).height(), QFontMetricsF(font()).height()))) + 2;
}

bool LanCardTitle::isWrapped() const {
    // More than one and a half line heights at the current width means the text runs to a second
    // line.
    return textBounds(width()).height() > QFontMetricsF(font()).height() * 1.5;
}

void LanCardTitle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(font());
    const double symbol = symbolSide();
    // Right to left, the symbol stands at the right edge and the text starts at the left.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The lines stand centred in the row the card's controls make; the symbol beside the first.
    const double block = std::max(textBounds(width()).height(), metrics.height());
    // The block is centred in the widget; when the widget is shorter than the block the top is
    // held at 0 so the first line stays in view.
    const double textTop = std::max(0.0, (height() - block) / 2.0);
    // The symbol is centred on the first line, not on the whole block.
    VornSymbol::paint(painter, QRectF(rtl ? width() - symbol : 0, textTop + (metrics.height() - symbol) / 2.0, symbol, symbol),
                      symbol_, VornGlassTokens::textPrimary());
    const double room = std::max(0.0, width() - symbol - 6);
    painter.setFont(font());
    painter.setPen(VornGlassTokens::textPrimary());
    // The text box runs from the block's top to the bottom of the widget and is top-aligned, so
    // the lines start where the centring put them.
    painter.drawText(QRectF(rtl ? 0 : symbol + 6, textTop, room, height() - textTop),
                     Qt::TextWordWrap | Qt::AlignTop | (rtl ? Qt::AlignRight : Qt::AlignLeft), text_);
}

// --- QR code ----------------------------------------------------------------------------------------

LanQRCodeView::LanQRCodeView(QWidget* parent) : QWidget(parent) {
    // Fixed at 130 square; an image is drawn 6 in from each edge, so it fills 118 by 118.
    setFixedSize(130, 130);
}

// A null image brings back the placeholder on the next paint.
void LanQRCodeView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void LanQRCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    if (!image_.isNull()) {
        // A white ground under the code keeps the dark modules in contrast with the card whatever
        // its colour.
        painter.fillPath(vornRoundedRectPath(bounds, 10), Qt::white);
        // Modules stay sharp: no smoothing, so a camera sees clean black and white.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(bounds.adjusted(6, 6, -6, -6), image_);
        return;
    }
    // Placeholder while there is no image: the surface colour and a muted QR symbol sized from the
    // largeTitle points.
    painter.fillPath(vornRoundedRectPath(bounds, 10), VornGlassTokens::surface2());
    const double side = vornTextStylePoints(VornTextStyle::largeTitle);
    VornSymbol::paint(painter, QRectF(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side),
                      "qrcode", VornGlassTokens::textMuted());
}

// --- Shelf card and drop zone -----------------------------------------------------------------------

// The dashed area that invites a drop while the shelf is empty.
class LanDropZone : public QWidget {
public:
    // Holds a reference to the tab's UI state and reads the drop highlight at every paint, so
    // whoever changes that flag calls update() on the zone.
    LanDropZone(const LanAirDropUIState& state, const QColor& accent, QWidget* parent)
        : QWidget(parent), state_(state), accent_(accent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool targeted = state_.isShareDropTargeted;
        QColor fill = accent_;
        // A faint tint of the accent marks a drag hovering over the shelf.
        fill.setAlphaF(0.16f);
        const QRectF bounds = QRectF(rect());
        painter.fillPath(vornRoundedRectPath(bounds, 10), targeted ? fill : VornGlassTokens::surface1());
        QPen pen(targeted ? accent_ : VornGlassTokens::borderSubtle(), 1.2);
        // Qt reads a dash pattern in units of the pen's width, so dividing by the 1.2 width gives
        // dashes of 5 and gaps of 4.
        pen.setDashPattern({5 / 1.2, 4 / 1.2});
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The outline is inset by half the pen's width so the whole 1.2 stroke falls inside the
        // widget.
        painter.drawPath(vornRoundedRectPath(bounds.adjusted(0.6, 0.6, -0.6, -0.6), 10));
    }

private:
    const LanAirDropUIState& state_;
    QColor accent_;
};

// The shelf's card, which takes drags of URLs over its whole area and hands the drop to the tab.
class LanShareShelfCard : public VornGlassCard {
public:
    LanShareShelfCard(LanAirDropView& tab, QWidget* parent) : VornGlassCard(14, 14, parent), tab_(tab) {
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Only drags that carry URLs light up the zone and are accepted; the files in them are
        // checked at the drop.
        if (event->mimeData()->hasUrls()) {
            tab_.setShareDropTargeted(true);
            event->acceptProposedAction();
        }
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (event->mimeData()->hasUrls()) {
            event->acceptProposedAction();
        }
    }
    // The highlight is lowered on leave and on drop, so it never stays on after the drag ends.
    void dragLeaveEvent(QDragLeaveEvent*) override { tab_.setShareDropTargeted(false); }
    void dropEvent(QDropEvent* event) override {
        tab_.setShareDropTargeted(false);
        // The drop is accepted only when at least one local file was in it; a drop of web links
        // alone is ignored.
        if (tab_.dropOnShelf(event->mimeData())) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }

private:
    LanAirDropView& tab_;
};

// --- Peer card --------------------------------------------------------------------------------------

LanPeerCard::LanPeerCard(LanAirDropView& tab, LANPeerInfo peer, QWidget* parent)
    : QWidget(parent), tab_(tab), peer_(std::move(peer)) {
    // A fixed width so the cards line up in the horizontally scrolling strip.
    setFixedWidth(245);
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    auto* head = new QHBoxLayout();
    auto* symbol = new QLabel(this);
    // The computer symbol is as high as one caption line.
    const int side = static_cast<int>(std::ceil(QFontMetricsF(captionFont()).height()));
    symbol->setPixmap(QPixmap::fromImage(VornSymbol::image("desktopcomputer", side, tab.accent())));
    head->addWidget(symbol);
    name_ = sledLabel(VornGlassTokens::textPrimary(), captionFont(QFont::Bold), this);
    name_->setText(sledDisplayText(peer_.deviceName));
    // Lets the name label shrink below its text's width; inside the fixed 245-wide card a long
    // device name is clipped instead of forcing the layout wider.
    name_->setMinimumWidth(1);
    head->addWidget(name_, 1);
    platform_ = sledLabel(VornGlassTokens::textMuted(), caption2Font(), this);
    platform_->setText(sledDisplayText(peer_.platform));
    head->addWidget(platform_);
    column->addLayout(head);

    address_ = sledLabel(VornGlassTokens::textSecondary(), caption2Font(QFont::Normal, VornFontDesign::monospaced), this);
    // Shown as host:port in fixed-width letters.
    address_->setText(sledDisplayText(peer_.host) + QStringLiteral(":") + QString::number(peer_.port));
    column->addWidget(address_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    sendFiles_ = new VornPrimaryButton(QString(), this);
    connect(sendFiles_, &QAbstractButton::clicked, this,
            [this] { tab_.viewModel().chooseFilesAndSled(peer_, tab_.uiState().pinOrNone()); });
    buttons->addWidget(sendFiles_);
    clipboard_ = new VornGlassButton(QString(), false, this);
    connect(clipboard_, &QAbstractButton::clicked, this,
            [this] { tab_.viewModel().sledMacClipboard(peer_, tab_.uiState().pinOrNone()); });
    buttons->addWidget(clipboard_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Gives the buttons their labels now; the tab calls retranslate again on every language
    // change.
    retranslate();
}

void LanPeerCard::retranslate() {
    const VornLanguage language = tab_.viewModel().language();
    sendFiles_->setLabel(vornQText("Send Files", "Dosya Gönder", language));
    clipboard_->setLabel(vornQText("Clipboard", "Pano", language));
}

void LanPeerCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the rounded ground; the labels and buttons paint themselves over it.
    painter.fillPath(vornRoundedRectPath(QRectF(rect()), 10), VornGlassTokens::surface2());
}

void LanPeerCard::dragEnterEvent(QDragEnterEvent* event) {
    // Like the shelf, the card takes any drag with URLs; whether it held local files shows only at
    // the drop.
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void LanPeerCard::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void LanPeerCard::dropEvent(QDropEvent* event) {
    // Accepted only when the list of local files handed to the model was not empty.
    if (tab_.dropOnPeer(peer_, event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// --- Shelf rows -------------------------------------------------------------------------------------

LanSharedFileDelegate::LanSharedFileDelegate(SledViewModel& viewModel, QObject* parent)
    : QStyledItemDelegate(parent), model_(viewModel) {}

QString LanSharedFileDelegate::detailText(const LANSharedFileItem& item) {
    // The size, then the first ten hex digits of the digest and an ellipsis; a digest shorter than
    // ten digits is shown whole.
    return QString::fromStdString(VornByteFormatter::format(item.sizeBytes)) + QString::fromUtf8(" • SHA-256 ") +
           QString::fromStdString(item.sha256Hex.substr(0, 10)) + QChar(0x2026);
}

QSize LanSharedFileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Every shelf row has the same height, so the index is not needed.
    return fileRowSize(option, sharedDetailFont(), rowGap);
}

QRectF LanSharedFileDelegate::buttonRect(const QRectF& rowRect) {
    return fileRowButtonRect(rowRect, rowGap);
}

void LanSharedFileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const LANSharedFileItem* item = rowAt(model_.sharedLANFiles(), index);
    if (item == nullptr) {
        return;
    }
    painter->save();
    const QRectF row = paintRowGround(*painter, QRectF(option.rect), rowGap);
    const QRectF button = buttonRect(QRectF(option.rect));
    paintRowButton(*painter, button, "xmark");

    const QFont detailFont = sharedDetailFont();
    const QPointF origin = fileRowTextOrigin(row, detailFont);
    // Name and details share one width, from the text's start to 8 before the remove button.
    const double width = std::max(0.0, button.left() - 8 - origin.x());
    paintFileRowText(*painter, origin, sledDisplayText(item->fileName), width, detailText(*item), detailFont, width);
    painter->restore();
}

bool LanSharedFileDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    const LANSharedFileItem* item = rowAt(model_.sharedLANFiles(), index);
    // Anything but a left release on a live row goes back to the view unhandled.
    if (item == nullptr || !isLeftRelease(event)) {
        return false;
    }
    if (buttonRect(QRectF(option.rect)).contains(static_cast<QMouseEvent*>(event)->position())) {
        // The id is copied first: the row goes away during the call.
        const std::string id = item->id;
        model_.removeSharedLANFile(id);
        return true;
    }
    return false;
}

// --- Clipboard rows ---------------------------------------------------------------------------------

LanClipboardDelegate::LanClipboardDelegate(SledViewModel& viewModel, const QColor& accent, QListView* view)
    : QStyledItemDelegate(view), model_(viewModel), accent_(accent), view_(view) {}

QColor LanClipboardDelegate::senderColor(const LANClipboardMessage& message) const {
    // Outgoing snippets carry the accent, incoming ones the success colour, so the two directions
    // tell apart at a glance.
    return message.isOutgoing ? accent_ : VornGlassTokens::success();
}

double LanClipboardDelegate::textWidth() const {
    // sizeHint has no row rect of its own, so it measures lines against the viewport width less
    // the padding; rows are as wide as the viewport, so this matches the width paint uses.
    return std::max(20.0, view_->viewport()->width() - 2 * rowPadding);
}

// Lays the text out as the row will show it: line breaks kept, tabs as spaces, wrapped at words or
// anywhere, cut at maximumLines with a trailing ellipsis. For example "one\r\ntwo\n\n" loses its
// trailing breaks and comes back as the two lines "one" and "two".
QStringList LanClipboardDelegate::shownLines(const QString& text, double width) {
    const QFont font = captionFont();
    const QFontMetricsF metrics(font);
    constexpr qsizetype laidOutCharacters = 4096;
    // Only the first 4096 characters are laid out, which bounds the cost of every sizeHint and
    // paint.
    QString flat = text.left(laidOutCharacters);
    // Line breaks of the text break lines here too (the layout only knows its own separator).
    flat.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    flat.replace(QChar('\r'), QChar('\n'));
    flat.replace(QChar('\n'), QChar(QChar::LineSeparator));
    flat.replace(QChar('\t'), QChar(' '));
    // Trailing breaks would otherwise add empty lines to the row's height.
    while (flat.endsWith(QChar(QChar::LineSeparator))) {
        flat.chop(1);
    }
    QTextLayout layout(flat, font);
    QTextOption options;
    options.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(options);
    QStringList lines;
    layout.beginLayout();
    // Text cut off at 4096 characters already counts as more than the row shows.
    bool more = text.size() > laidOutCharacters;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The line is created and given its width before the cap is checked, so when the cap is
        // already reached a valid extra line proves more text remains.
        line.setLineWidth(width);
        if (lines.size() == maximumLines) {
            more = true;
            break;
        }
        lines.append(flat.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    for (QString& line : lines) {
        // A line's text range still holds the separator that ended it and the spaces at a wrap;
        // they are dropped so the ellipsis lands right after the last word.
        while (line.endsWith(QChar(QChar::LineSeparator)) || line.endsWith(QChar(' '))) {
            line.chop(1);
        }
    }
    if (lines.isEmpty()) {
        // An empty text still gives one empty line, so a row is never shorter than one line of
        // text.
        lines.append(QString());
    }
    if (more) {
        QString& last = lines.back();
        // The ellipsis is appended first and the whole is elided to the width, so a line that
        // still fits keeps its last word and gains the mark.
        last = metrics.elidedText(last + QChar(0x2026), Qt::ElideRight, width);
        // When elidedText hands back text without the mark, the mark is added so a cut text always
        // shows one.
        if (!last.endsWith(QChar(0x2026))) {
            last.append(QChar(0x2026));
        }
    }
    return lines;
}

QRectF LanClipboardDelegate::copyButtonRect(const QRectF& rowRect) {
    const double side = 18;
    // An 18-point square at the row's top right, lifted 3 above the padding line so it sits level
    // with the sender name.
    return QRectF(rowRect.right() - rowPadding - side, rowRect.top() + rowPadding - 3, side, side);
}

QSize LanClipboardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const LANClipboardMessage* message = rowAt(model_.clipboardMessages(), index);
    // A stale index counts as a single line.
    const int lines = message ? static_cast<int>(shownLines(clipboardPreview(message->text), textWidth()).size()) : 1;
    // For example a 15-high sender line and three 17-point text lines give 8 + 15 + 4 + 51 + 8 =
    // 86, before the gap is added.
    const double height = rowPadding + QFontMetricsF(caption2Font(QFont::Bold)).height() + 4 +
                          lines * QFontMetricsF(captionFont()).lineSpacing() + rowPadding;
    return QSize(view_->viewport()->width(), static_cast<int>(std::ceil(height)) + rowGap);
}

void LanClipboardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const LANClipboardMessage* message = rowAt(model_.clipboardMessages(), index);
    if (message == nullptr) {
        return;
    }
    painter->save();
    const QRectF row = paintRowGround(*painter, QRectF(option.rect), rowGap);
    const QRectF copy = copyButtonRect(row);
    VornSymbol::paint(*painter, copy.adjusted(2, 2, -2, -2), "doc.on.doc", VornGlassTokens::textSecondary());

    const double left = row.left() + rowPadding;
    const QFont senderFont = caption2Font(QFont::Bold);
    const QFontMetricsF senderMetrics(senderFont);
    // The sender's name stops 6 before the copy button.
    const double senderWidth = std::max(0.0, copy.left() - 6 - left);
    painter->setFont(senderFont);
    painter->setPen(senderColor(*message));
    painter->drawText(QRectF(left, row.top() + rowPadding, senderWidth, senderMetrics.height()),
                      Qt::AlignVCenter | Qt::AlignLeft,
                      senderMetrics.elidedText(sledDisplayText(message->senderName), Qt::ElideRight, senderWidth));

    const QFont textFont = captionFont();
    const QFontMetricsF textMetrics(textFont);
    // The text lines run below the sender line and the button, so they take the row's whole width
    // less the padding.
    const double width = row.width() - 2 * rowPadding;
    painter->setFont(textFont);
    painter->setPen(VornGlassTokens::textPrimary());
    // Starts where sizeHint starts counting: padding, sender line and 4 more.
    double y = row.top() + rowPadding + senderMetrics.height() + 4;
    for (const QString& line : shownLines(clipboardPreview(message->text), width)) {
        painter->drawText(QRectF(left, y, width, textMetrics.lineSpacing()), Qt::AlignVCenter | Qt::AlignLeft, line);
        y += textMetrics.lineSpacing();
    }
    painter->restore();
}

bool LanClipboardDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    const LANClipboardMessage* message = rowAt(model_.clipboardMessages(), index);
    if (message == nullptr || !isLeftRelease(event)) {
        return false;
    }
    // The gap is stripped first because copyButtonRect takes the row without its gap, as paint
    // gave it.
    const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -rowGap);
    if (copyButtonRect(row).contains(static_cast<QMouseEvent*>(event)->position())) {
        // The whole text, never the lines the row shows.
        const std::string text = message->text;
        model_.copyText(text, model_.t("Clipboard", "Pano"));
        return true;
    }
    return false;
}

// --- Received rows ----------------------------------------------------------------------------------

LanReceivedFileDelegate::LanReceivedFileDelegate(SledViewModel& viewModel, QObject* parent)
    : QStyledItemDelegate(parent), model_(viewModel) {}

QString LanReceivedFileDelegate::detailText(const LANReceivedFileItem& item) {
    // The sender's name, a bullet, then the file's size.
    return sledDisplayText(item.senderName) + QString::fromUtf8(" • ") +
           QString::fromStdString(VornByteFormatter::format(item.sizeBytes));
}

std::string LanReceivedFileDelegate::shieldSymbol(const LANReceivedFileItem& item) {
    // A filled check shield in the success colour for a matched digest, an outline shield in muted
    // text otherwise.
    return item.verifiedMatch ? "checkmark.shield.fill" : "shield";
}

QColor LanReceivedFileDelegate::shieldColor(const LANReceivedFileItem& item) {
    return item.verifiedMatch ? VornGlassTokens::success() : VornGlassTokens::textMuted();
}

QString LanReceivedFileDelegate::shieldToolTip(const LANReceivedFileItem& item) const {
    const VornLanguage language = model_.language();
    return item.verifiedMatch ? vornQText("SHA-256 verified", "SHA-256 doğrulandı", language)
                              : vornQText("SHA-256 not verified: the sender gave no digest to check against",
                                          "SHA-256 doğrulanmadı: gönderen, karşılaştırılacak bir özet vermedi",
                                          language);
}

QSize LanReceivedFileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The details use the standard caption2 font here, unlike the shelf's fixed-width digest, and
    // the row height follows that font.
    return fileRowSize(option, caption2Font(), rowGap);
}

QRectF LanReceivedFileDelegate::buttonRect(const QRectF& rowRect) {
    return fileRowButtonRect(rowRect, rowGap);
}

// The shield stands 5 after the name's actual width, but the name is held to the room left before
// the button. A 120-wide name with 300 of room puts the shield at 126 from the text start; a
// 400-wide name gets 300 and an elided end, with the shield at 305.
QRectF LanReceivedFileDelegate::shieldRect(const LANReceivedFileItem& item, const QRectF& rowRect) const {
    const QFontMetricsF nameMetrics(fileNameFont());
    // Takes the whole item rect like buttonRect, and strips the gap itself for the text origin.
    const QPointF origin = fileRowTextOrigin(rowRect.adjusted(0, 0, 0, -rowGap), caption2Font());
    const double top = origin.y();
    const double left = origin.x();
    const double shield = std::ceil(QFontMetricsF(caption2Font()).height());
    const double room = std::max(0.0, buttonRect(rowRect).left() - 8 - left - 5 - shield);
    const double nameWidth = std::min(room, nameMetrics.horizontalAdvance(sledDisplayText(item.fileName)) + 1);
    return QRectF(left + nameWidth + 5, top + (nameMetrics.height() - shield) / 2, shield, shield);
}

void LanReceivedFileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const LANReceivedFileItem* item = rowAt(model_.receivedLANFiles(), index);
    if (item == nullptr) {
        return;
    }
    painter->save();
    const QRectF row = paintRowGround(*painter, QRectF(option.rect), rowGap);
    const QRectF button = buttonRect(QRectF(option.rect));
    paintRowButton(*painter, button, "folder.fill");

    const QPointF origin = fileRowTextOrigin(row, caption2Font());
    const QRectF shield = shieldRect(*item, QRectF(option.rect));
    // The name ends where the shield begins; the details run on to the button.
    const double nameWidth = std::max(0.0, shield.left() - 5 - origin.x()) + 1;
    const double detailWidth = std::max(0.0, button.left() - 8 - origin.x());
    paintFileRowText(*painter, origin, sledDisplayText(item->fileName), nameWidth, detailText(*item), caption2Font(),
                     detailWidth);
    // The shield is painted last, over the end of the name's box.
    VornSymbol::paint(*painter, shield, shieldSymbol(*item), shieldColor(*item));
    painter->restore();
}

bool LanReceivedFileDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
    const LANReceivedFileItem* item = rowAt(model_.receivedLANFiles(), index);
    if (item == nullptr || !isLeftRelease(event)) {
        return false;
    }
    if (buttonRect(QRectF(option.rect)).contains(static_cast<QMouseEvent*>(event)->position())) {
        // Copied before the call, like the other rows' ids and texts.
        const std::string path = item->savedPath;
        model_.revealPathInFinder(path);
        return true;
    }
    return false;
}

bool LanReceivedFileDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    const LANReceivedFileItem* item = rowAt(model_.receivedLANFiles(), index);
    // Events other than tooltips, and stale rows, get the base class's handling.
    if (item == nullptr || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    // The hit area is 3 larger on each side than the shield to make it easier to point at.
    const QRectF shield = shieldRect(*item, QRectF(option.rect)).adjusted(-3, -3, 3, 3);
    if (shield.contains(event->pos())) {
        // The tooltip is tied to the shield's rect in the viewport, so moving off the shield
        // closes it.
        QToolTip::showText(event->globalPos(), shieldToolTip(*item), view->viewport(), shield.toAlignedRect());
        return true;
    }
    // Anywhere else on a live row no tooltip is shown, and the event is taken so the base class
    // does not show one.
    QToolTip::hideText();
    return true;
}

// --- The tab ----------------------------------------------------------------------------------------

LanAirDropView::LanAirDropView(SledViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent), model_(viewModel), accent_(accent) {
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(12);

    auto* leftHolder = new QWidget(this);
    // The left column's fixed width; fitPeersContent subtracts the same 410 and 12 of spacing to
    // work out the right column.
    leftHolder->setFixedWidth(410);
    auto* left = new QVBoxLayout(leftHolder);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(12);
    left->addWidget(makeReceiverCard());
    // The shelf takes the height the receiver card leaves in the left column.
    left->addWidget(makeShelfCard(), 1);
    columns->addWidget(leftHolder);

    auto* right = new QVBoxLayout();
    right->setSpacing(12);
    right->addWidget(makePeersCard());
    auto* lower = new QHBoxLayout();
    lower->setSpacing(12);
    lower->addWidget(makeClipboardCard(), 1);
    // The clipboard and received cards share the lower right half equally.
    lower->addWidget(makeReceivedCard(), 1);
    right->addLayout(lower, 1);
    columns->addLayout(right, 1);

    connect(&model_, &SledViewModel::languageChanged, this, &LanAirDropView::retranslate);
    // Every change the receiver card shows leads back to one sync that rewrites the whole card.
    connect(&model_, &SledViewModel::isLANServerRunningChanged, this, &LanAirDropView::syncReceiver);
    connect(&model_, &SledViewModel::activeLANPortChanged, this, &LanAirDropView::syncReceiver);
    connect(&model_, &SledViewModel::localLANIPChanged, this, &LanAirDropView::syncReceiver);
    connect(&model_, &SledViewModel::lanQRCodeImageChanged, this, &LanAirDropView::syncReceiver);
    connect(&model_, &SledViewModel::settingsChanged, this, &LanAirDropView::syncReceiver);

    // Each list's card shows its rows or its empty state, so it follows every change in their count.
    const auto follow = [this](QAbstractItemModel* rows, void (LanAirDropView::*sync)()) {
        connect(rows, &QAbstractItemModel::rowsInserted, this, sync);
        connect(rows, &QAbstractItemModel::rowsRemoved, this, sync);
        connect(rows, &QAbstractItemModel::modelReset, this, sync);
    };
    follow(model_.sharedFileList(), &LanAirDropView::syncShelf);
    follow(model_.peerList(), &LanAirDropView::syncPeers);
    follow(model_.clipboardList(), &LanAirDropView::syncClipboard);
    follow(model_.receivedFileList(), &LanAirDropView::syncReceived);

    // retranslate also runs syncReceiver, so the receiver card is filled here as well.
    retranslate();
    syncShelf();
    syncPeers();
    syncClipboard();
    syncReceived();
}

VornGlassCard* LanAirDropView::sharedShelfCard() const {
    return shelfCard_;
}

VornGlassCard* LanAirDropView::makeReceiverCard() {
    receiverCard_ = new VornGlassCard(14, 14, this);
    // As tall as its texts need at the width it gets (a wrapped hint takes more lines); the cards
    // below take what is left.
    receiverCard_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* column = receiverCard_->contentLayout();
    column->setSpacing(12);

    auto* head = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    // The tab's heading in a 15-point bold rounded font.
    title_ = sledLabel(VornGlassTokens::textPrimary(), vornFont(15, QFont::Bold, VornFontDesign::rounded), receiverCard_);
    subtitle_ = sledLabel(VornGlassTokens::textSecondary(), captionFont(), receiverCard_);
    sledAlignByLayoutDirection(*title_);
    sledAlignByLayoutDirection(*subtitle_);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    head->addLayout(titles, 1);
    serverButton_ = new VornGlassButton(QString(), false, receiverCard_);
    connect(serverButton_, &QAbstractButton::clicked, this, [this] { model_.toggleLANServer(); });
    head->addWidget(serverButton_, 0, Qt::AlignVCenter);
    column->addLayout(head);

    auto* portal = new QHBoxLayout();
    portal->setSpacing(14);
    qrCode_ = new LanQRCodeView(receiverCard_);
    portal->addWidget(qrCode_, 0, Qt::AlignVCenter);
    auto* details = new QVBoxLayout();
    details->setSpacing(8);
    details->addStretch(1);
    portalCaption_ = wrappingLabel(VornGlassTokens::textSecondary(), captionFont(), receiverCard_);
    details->addWidget(portalCaption_);
    portalAddress_ = sledLabel(accent_, vornFont(12.5, QFont::Bold, VornFontDesign::monospaced), receiverCard_);
    // The address can be selected with the mouse as well as copied with the button.
    portalAddress_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sledAlignByLayoutDirection(*portalCaption_);
    sledAlignByLayoutDirection(*portalAddress_);
    details->addWidget(portalAddress_);
    auto* copyRow = new QHBoxLayout();
    copyRow->setSpacing(6);
    copyURL_ = new VornGlassButton(QString(), false, receiverCard_);
    copyURL_->setSymbol("doc.on.doc");
    // The address as it reads now, running or not.
    connect(copyURL_, &QAbstractButton::clicked, this, [this] { model_.copyText(model_.lanPortalURLString(), "LAN URL"); });
    copyRow->addWidget(copyURL_);
    copyRow->addStretch(1);
    details->addLayout(copyRow);
    pinToggle_ = new QCheckBox(receiverCard_);
    pinToggle_->setFont(captionFont());
    QPalette palette = pinToggle_->palette();
    palette.setColor(QPalette::WindowText, VornGlassTokens::textPrimary());
    palette.setColor(QPalette::Base, QColor(0x2A, 0x20, 0x2C));
    palette.setColor(QPalette::Text, accent_);
    palette.setColor(QPalette::Highlight, accent_);
    pinToggle_->setPalette(palette);
    pinToggle_->setCursor(Qt::PointingHandCursor);
    // Tied to clicked, which only a user's click emits, so syncReceiver's setChecked never calls
    // back into setRequirePIN.
    connect(pinToggle_, &QCheckBox::clicked, this, [this](bool on) { setRequirePIN(on); });
    details->addWidget(pinToggle_, 0, Qt::AlignLeft);
    details->addStretch(1);
    portal->addLayout(details, 1);
    column->addLayout(portal);
    return receiverCard_;
}

VornGlassCard* LanAirDropView::makeShelfCard() {
    shelfCard_ = new LanShareShelfCard(*this, this);
    auto* column = shelfCard_->contentLayout();
    column->setSpacing(10);

    auto* head = new QHBoxLayout();
    shelfTitle_ = new LanCardTitle("square.and.arrow.up.on.square.fill", shelfCard_);
    head->addWidget(shelfTitle_, 1);
    addFiles_ = new VornGlassButton(QString(), false, shelfCard_);
    connect(addFiles_, &QAbstractButton::clicked, this, [this] { model_.chooseFilesForLANShare(); });
    head->addWidget(addFiles_);
    column->addLayout(head);

    shelfContent_ = new QStackedWidget(shelfCard_);
    // The zone shares the tab's UI state to read the drop highlight; it is page 0 of the shelf's
    // stack and the list is page 1.
    dropZone_ = new LanDropZone(ui_, accent_, shelfContent_);
    auto* zone = new QVBoxLayout(dropZone_);
    zone->setContentsMargins(12, 12, 12, 12);
    zone->setSpacing(6);
    zone->addStretch(1);
    auto* tray = new QLabel(dropZone_);
    tray->setPixmap(QPixmap::fromImage(
        VornSymbol::image("tray.and.arrow.up", static_cast<int>(vornTextStylePoints(VornTextStyle::title2)) + 3, accent_)));
    tray->setAlignment(Qt::AlignCenter);
    zone->addWidget(tray);
    dropZoneText_ = wrappingLabel(VornGlassTokens::textSecondary(), captionFont(), dropZone_);
    dropZoneText_->setAlignment(Qt::AlignCenter);
    zone->addWidget(dropZoneText_);
    zone->addStretch(1);
    shelfContent_->addWidget(dropZone_);

    shelfList_ = makeRowList(model_.sharedFileList(), shelfContent_);
    // The delegate is parented to its list and goes away with it.
    shelfList_->setItemDelegate(new LanSharedFileDelegate(model_, shelfList_));
    shelfContent_->addWidget(shelfList_);
    column->addWidget(shelfContent_, 1);
    return shelfCard_;
}

VornGlassCard* LanAirDropView::makePeersCard() {
    peersCard_ = new VornGlassCard(14, 14, this);
    // As tall as its hint needs at the width it gets (see the receiver card).
    peersCard_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* column = peersCard_->contentLayout();
    column->setSpacing(10);

    auto* head = new QHBoxLayout();
    peersTitle_ = new LanCardTitle("wifi", peersCard_);
    head->addWidget(peersTitle_, 1);
    auto* connectGroup = new QHBoxLayout();
    connectGroup->setSpacing(6);
    // Each input writes its text straight into one member of ui_ and refreshes the connect
    // button's look.
    const auto field = [this](const QString& placeholder, int width, QString LanAirDropUIState::*member) {
        auto* input = new VornGlassInputField(peersCard_, 7, 8, 5);
        input->setFont(vornFont(vornTextStylePoints(VornTextStyle::caption), QFont::Normal, VornFontDesign::monospaced));
        input->setPlaceholderText(placeholder);
        input->setFixedWidth(width);
        // The text is stored as typed; nothing here checks the host, port or PIN.
        connect(input, &QLineEdit::textChanged, this, [this, member](const QString& text) {
            ui_.*member = text;
            syncConnectButton();
        });
        return input;
    };
    hostField_ = field(QStringLiteral("192.168.1.42"), 130, &LanAirDropUIState::manualHost);
    portField_ = field(QStringLiteral("53318"), 58, &LanAirDropUIState::manualPort);
    pinField_ = field(QStringLiteral("PIN"), 52, &LanAirDropUIState::peerPIN);
    connectGroup->addWidget(hostField_);
    connectGroup->addWidget(portField_);
    connectGroup->addWidget(pinField_);
    connect_ = new VornGlassButton(QString(), false, peersCard_);
    // Never disabled: an empty or malformed address is the model's to refuse.
    connect(connect_, &QAbstractButton::clicked, this,
            [this] { model_.connectManualPeer(ui_.manualHost.toStdString(), ui_.manualPort.toStdString()); });
    connectGroup->addWidget(connect_);
    head->addLayout(connectGroup);
    column->addLayout(head);

    peersContent_ = new QStackedWidget(peersCard_);
    scanningHint_ = new QWidget(peersContent_);
    scanningHint_->setAutoFillBackground(false);
    auto* hint = new QHBoxLayout(scanningHint_);
    hint->setContentsMargins(10, 10, 10, 10);
    hint->setSpacing(10);
    auto* antenna = new QLabel(scanningHint_);
    antenna->setPixmap(QPixmap::fromImage(VornSymbol::image("antenna.radiowaves.left.and.right", 16, accent_)));
    hint->addWidget(antenna, 0, Qt::AlignVCenter);
    scanningText_ = wrappingLabel(VornGlassTokens::textSecondary(), captionFont(), scanningHint_);
    sledAlignByLayoutDirection(*scanningText_);
    hint->addWidget(scanningText_, 1);
    // The hint sits on its own rounded surface.
    class HintSurface : public QObject {
    public:
        using QObject::QObject;
        // Paints the rounded ground when the hint gets its paint event, then returns false so the
        // hint still handles the event and its children paint on top.
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                auto* widget = static_cast<QWidget*>(watched);
                QPainter painter(widget);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.fillPath(vornRoundedRectPath(QRectF(widget->rect()), 9), VornGlassTokens::surface1());
            }
            return false;
        }
    };
    // The filter is parented to the hint it paints and is deleted with it.
    scanningHint_->installEventFilter(new HintSurface(scanningHint_));
    auto* hintHolder = new QWidget(peersContent_);
    auto* hintColumn = new QVBoxLayout(hintHolder);
    hintColumn->setContentsMargins(0, 0, 0, 0);
    hintColumn->addWidget(scanningHint_);
    // The stretch holds the hint at the top of its page, so the fixed height fitPeersContent sets
    // fits the hint and not the page.
    hintColumn->addStretch(1);
    // Page 0 of the peers stack is this holder and page 1 the scroll area; syncPeers switches by
    // those indexes.
    peersContent_->addWidget(hintHolder);

    peersScroll_ = new QScrollArea(peersContent_);
    peersScroll_->setWidgetResizable(true);
    peersScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The peers run in one horizontal strip, so only a horizontal scroll bar is used.
    peersScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    vornMakeTransparent(peersScroll_);
    peersStrip_ = new QWidget(peersScroll_);
    peersStrip_->setAutoFillBackground(false);
    peersRow_ = new QHBoxLayout(peersStrip_);
    peersRow_->setContentsMargins(0, 0, 0, 0);
    peersRow_->setSpacing(10);
    // The stretch stays last; syncPeers inserts the cards before it, so they gather at the start
    // of the strip.
    peersRow_->addStretch(1);
    peersScroll_->setWidget(peersStrip_);
    peersContent_->addWidget(peersScroll_);
    column->addWidget(peersContent_);
    return peersCard_;
}

VornGlassCard* LanAirDropView::makeClipboardCard() {
    clipboardCard_ = new VornGlassCard(14, 14, this);
    auto* column = clipboardCard_->contentLayout();
    column->setSpacing(10);
    auto* head = new QHBoxLayout();
    clipboardTitle_ = new LanCardTitle("doc.on.clipboard.fill", clipboardCard_);
    head->addWidget(clipboardTitle_, 1);
    shareClipboard_ = new VornPrimaryButton(QString(), clipboardCard_);
    connect(shareClipboard_, &QAbstractButton::clicked, this, [this] { model_.publishMacClipboardToLANPortal(); });
    head->addWidget(shareClipboard_);
    column->addLayout(head);

    clipboardContent_ = new QStackedWidget(clipboardCard_);
    clipboardEmpty_ = wrappingLabel(VornGlassTokens::textSecondary(), captionFont(), clipboardContent_);
    clipboardEmpty_->setAlignment(Qt::AlignCenter);
    clipboardContent_->addWidget(clipboardEmpty_);
    clipboardList_ = makeRowList(model_.clipboardList(), clipboardContent_);
    // The delegate gets the list itself because it measures row text against the list's viewport
    // width.
    clipboardDelegate_ = new LanClipboardDelegate(model_, accent_, clipboardList_);
    clipboardList_->setItemDelegate(clipboardDelegate_);
    clipboardContent_->addWidget(clipboardList_);
    column->addWidget(clipboardContent_, 1);
    return clipboardCard_;
}

VornGlassCard* LanAirDropView::makeReceivedCard() {
    receivedCard_ = new VornGlassCard(14, 14, this);
    auto* column = receivedCard_->contentLayout();
    column->setSpacing(10);
    auto* head = new QHBoxLayout();
    receivedTitle_ = new LanCardTitle("arrow.down.doc.fill", receivedCard_);
    head->addWidget(receivedTitle_, 1);
    folderButton_ = new VornGlassButton(QString(), false, receivedCard_);
    folderButton_->setSymbol("folder");
    connect(folderButton_, &QAbstractButton::clicked, this,
            [this] { model_.revealPathInFinder(model_.settings().lanDownloadDirectory); });
    head->addWidget(folderButton_);
    column->addLayout(head);

    receivedContent_ = new QStackedWidget(receivedCard_);
    receivedEmpty_ = wrappingLabel(VornGlassTokens::textSecondary(), captionFont(), receivedContent_);
    receivedEmpty_->setAlignment(Qt::AlignCenter);
    receivedContent_->addWidget(receivedEmpty_);
    receivedList_ = makeRowList(model_.receivedFileList(), receivedContent_);
    receivedDelegate_ = new LanReceivedFileDelegate(model_, receivedList_);
    receivedList_->setItemDelegate(receivedDelegate_);
    receivedContent_->addWidget(receivedList_);
    column->addWidget(receivedContent_, 1);
    return receivedCard_;
}

void LanAirDropView::retranslate() {
    const VornLanguage language = model_.language();
    title_->setText(vornQText("Cross-Platform LAN Drop", "Platform Bağımsız LAN Drop", language));
    subtitle_->setText(vornQText("Linux ↔ Windows / Android / Mac (Zero Account)",
                                 "Linux ↔ Windows / Android / Mac (Hesap Gerekmez)", language));
    portalCaption_->setText(vornQText("Open on any device on Wi-Fi:", "Aynı Wi-Fi'deki herhangi bir cihazda açın:", language));
    copyURL_->setLabel(vornQText("Copy URL", "URL Kopyala", language));

    shelfTitle_->setText(vornQText("Files Shared from This Computer", "Bu Bilgisayardan Paylaşılan Dosyalar", language));
    addFiles_->setLabel(vornQText("Add Files", "Dosya Ekle", language));
    dropZoneText_->setText(vornQText(
        "Drop files here so Windows/Android/Linux devices can download them directly from the QR portal.",
        "Windows/Android/Linux cihazların QR portalından doğrudan indirmesi için dosyaları buraya bırakın.", language));

    peersTitle_->setText(vornQText("Nearby LAN Devices (mDNS + Direct IP)",
                                   "Yakındaki Yerel Ağ Cihazları (mDNS + Doğrudan IP)", language));
    connect_->setLabel(vornQText("Connect", "Bağlan", language));
    scanningText_->setText(vornQText(
        "Scanning local Wi-Fi via mDNS (_vornsled._tcp). Or scan the QR code on Windows/Android/Linux to transfer "
        "right now!",
        "mDNS (_vornsled._tcp) ile yerel ağ taranıyor. Veya Windows/Android/Linux cihazdan QR kodu okutup anında "
        "aktarım başlatın!",
        language));
    // Peer cards are rebuilt whenever the peer list changes, so the cards present now are the only
    // ones to relabel.
    for (LanPeerCard* card : peerCards()) {
        card->retranslate();
    }

    clipboardTitle_->setText(vornQText("LAN Clipboard Bridge", "Yerel Ağ Pano Köprüsü", language));
    shareClipboard_->setLabel(vornQText("Share Clipboard", "Panoyu Paylaş", language));
    clipboardEmpty_->setText(vornQText("Sleded text snippets between Mac, Windows, Android & Linux appear here.",
                                       "Mac, Windows, Android ve Linux arasında paylaşılan pano metinleri burada görünür.",
                                       language));
    receivedTitle_->setText(vornQText("Received Files (SHA-256)", "Gelen Dosyalar (SHA-256)", language));
    folderButton_->setLabel(vornQText("Folder", "Klasör", language));
    receivedEmpty_->setText(vornKeepPathsWhole(vornQText(
        "Files sent from phones or PCs are verified with SHA-256 and saved into ~/Downloads/VornSled.",
        "Telefon veya PC'lerden gelen dosyalar SHA-256 ile doğrulanıp ~/Downloads/VornSled klasörüne kaydedilir.",
        language)));
    // The layout direction follows the language, and the card titles paint their symbol on the
    // matching side.
    vornApplyContentLayoutDirection(this, language);
    // The server button's label and the PIN toggle's text depend on the language too.
    syncReceiver();
    // Row texts (the copy label, tooltips) follow the language on their next paint.
    clipboardList_->viewport()->update();
    receivedList_->viewport()->update();
}

void LanAirDropView::syncReceiver() {
    const VornLanguage language = model_.language();
    const bool running = model_.isLANServerRunning();
    serverButton_->setLabel(running ? vornQText("Active", "Açık", language) : vornQText("Start", "Başlat", language));
    serverButton_->setActive(running);
    // An image kept from an earlier run is never shown while nothing listens.
    qrCode_->setImage(running ? model_.lanQRCodeImage() : QImage());
    portalAddress_->setText(QString::fromStdString(model_.lanPortalURLString()));
    const SledSettings& settings = model_.settings();
    const QString pin = QString::fromStdString(settings.lanPIN);
    // The current PIN is shown inside the toggle's label, so it follows the settings at each sync.
    pinToggle_->setText(vornEscapeMnemonic(vornQText("Require PIN (", "PIN İste (", language) + pin + QStringLiteral(")")));
    // setChecked emits no clicked signal, so this only mirrors the settings.
    pinToggle_->setChecked(settings.lanRequirePIN);
}

void LanAirDropView::setRequirePIN(bool on) {
    // A copy of the settings with only the PIN requirement changed, saved whole.
    SledSettings settings = model_.settings();
    settings.lanRequirePIN = on;
    // The running receiver takes the new requirement at once; a stopped one at its next start.
    model_.saveSettings(settings, model_.isLANServerRunning());
    // The box is set from the model's settings after the save, not from the click, so it shows
    // what the model holds.
    pinToggle_->setChecked(model_.settings().lanRequirePIN);
}

// Tells which page of the shelf's stack is up.
bool LanAirDropView::showsShelfDropZone() const {
    return shelfContent_->currentWidget() == dropZone_;
}

void LanAirDropView::syncShelf() {
    shelfContent_->setCurrentWidget(model_.sharedLANFiles().empty() ? dropZone_ : static_cast<QWidget*>(shelfList_));
}

bool LanAirDropView::showsScanningHint() const {
    // Any page but the scroll area counts as the hint.
    return peersContent_->currentWidget() != peersScroll_;
}

std::vector<LanPeerCard*> LanAirDropView::peerCards() const {
    std::vector<LanPeerCard*> cards;
    for (int index = 0; index < peersRow_->count(); ++index) {
        // Stretch items have no widget; the cast of a null widget is null, so only peer cards are
        // collected.
        if (auto* card = dynamic_cast<LanPeerCard*>(peersRow_->itemAt(index)->widget())) {
            cards.push_back(card);
        }
    }
    return cards;
}

void LanAirDropView::syncPeers() {
    // The peer list is small and replaced whole when discovery reports; the cards follow it.
    for (LanPeerCard* card : peerCards()) {
        // Each card is taken out of the row and deleted at once; a new set is built from the
        // model's rows.
        peersRow_->removeWidget(card);
        delete card;
    }
    int at = 0;
    for (const LANPeerInfo& peer : model_.peerList()->rows()) {
        // Inserted in the model's order, each before the trailing stretch.
        peersRow_->insertWidget(at++, new LanPeerCard(*this, peer, peersStrip_));
    }
    // Page 0 is the scanning hint and page 1 the strip of cards.
    peersContent_->setCurrentIndex(model_.peerList()->rows().empty() ? 0 : 1);
    fitPeersContent();
}

void LanAirDropView::fitPeersContent() {
    // The card is as tall as what it shows: the hint wrapped to the card's width, or the cards
    // with room for a scroll bar when they overflow.
    if (model_.peerList()->rows().empty()) {
        // The right column's width less the card's padding (the cards are laid out after this).
        const int width = std::max(100, this->width() - 410 - 12 - 28);
        const int wrapped = scanningHint_->layout()->heightForWidth(width);
        // A layout without height-for-width gives no positive height, and the hint's plain size
        // hint is used instead.
        peersContent_->setFixedHeight(wrapped > 0 ? wrapped : scanningHint_->sizeHint().height());
        return;
    }
    // The room for a horizontal scroll bar is always kept, so the card's height does not change
    // when the bar appears.
    peersScroll_->setFixedHeight(peersRow_->sizeHint().height() + peersScroll_->horizontalScrollBar()->sizeHint().height());
    peersContent_->setFixedHeight(peersScroll_->height());
}

void LanAirDropView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The hint's wrapped height depends on the tab's width, so every resize measures it again.
    fitPeersContent();
}

bool LanAirDropView::showsClipboardEmptyState() const {
    return clipboardContent_->currentWidget() == clipboardEmpty_;
}

void LanAirDropView::syncClipboard() {
    // Page 0 of the clipboard stack is the empty text and page 1 the list.
    clipboardContent_->setCurrentWidget(model_.clipboardMessages().empty() ? static_cast<QWidget*>(clipboardEmpty_)
                                                                           : clipboardList_);
}

bool LanAirDropView::showsReceivedEmptyState() const {
    return receivedContent_->currentWidget() == receivedEmpty_;
}

void LanAirDropView::syncReceived() {
    receivedContent_->setCurrentWidget(model_.receivedLANFiles().empty() ? static_cast<QWidget*>(receivedEmpty_)
                                                                         : receivedList_);
}

void LanAirDropView::syncConnectButton() {
    // The button only looks active while a host is typed; it stays clickable either way.
    connect_->setActive(!ui_.manualHost.isEmpty());
}

void LanAirDropView::resetUIState() {
    // Fresh defaults for the host, port, PIN and drop highlight.
    ui_ = LanAirDropUIState();
    // setText emits textChanged, whose handlers write the same values back into ui_ and refresh
    // the connect button.
    hostField_->setText(ui_.manualHost);
    portField_->setText(ui_.manualPort);
    pinField_->setText(ui_.peerPIN);
    syncConnectButton();
    // The zone repaints because the highlight it reads has been reset.
    dropZone_->update();
}

void LanAirDropView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming back to the tab starts the form afresh; a window merely restored keeps it.
    if (!event->spontaneous()) {
        resetUIState();
    }
}

void LanAirDropView::setShareDropTargeted(bool targeted) {
    // Repaints only on a real change, so repeated drag-enter events cost nothing.
    if (ui_.isShareDropTargeted != targeted) {
        ui_.isShareDropTargeted = targeted;
        dropZone_->update();
    }
}

bool LanAirDropView::dropOnShelf(const QMimeData* mime) {
    const std::vector<std::filesystem::path> files = droppedFiles(mime);
    if (files.empty()) {
        return false;
    }
    // Hashing starts after the drop has returned; a model gone by then takes nothing.
    QPointer<SledViewModel> model(&model_);
    // The call is queued so it runs after the drop event has returned; the files are captured by
    // value and outlive the event's mime data.
    QMetaObject::invokeMethod(
        &model_,
        [model, files] {
            if (model) {
                model->addFilesToLANShareShelf(files);
            }
        },
        Qt::QueuedConnection);
    // Accepted as soon as there are local files, before they are added to the shelf.
    return true;
}

bool LanAirDropView::dropOnPeer(const LANPeerInfo& peer, const QMimeData* mime) {
    const std::vector<std::filesystem::path> files = droppedFiles(mime);
    // The PIN typed in the connect form goes with the files, or none if the field is empty.
    model_.sledFiles(files, peer, ui_.pinOrNone());
    // The drop counts as taken only when it held local files.
    return !files.empty();
}
