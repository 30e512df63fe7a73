/*
 * Implements one file-browser pane as a glass card: a header with the endpoint chip and tool
 * buttons, a path bar with a path draft and a live filter, optional new-folder and rename rows, a
 * stacked listing area (loading, error, empty or the entry list, under a drop highlight) and a
 * footer with counts. The card holds no listing of its own. It reads PaneBrowserState and
 * SledViewModel and refreshes only the widgets tied to whichever signal fired. User actions are
 * forwarded to the model with the pane's address. SledPaneListView and SledPaneRowDelegate read
 * rows straight from the pane's entry list and selection set. The list delays single clicks for
 * the double-click interval and handles keyboard focus and type-ahead, while the card handles
 * dropped local files.
 */
#include "PaneBrowserCard.h"

#include "SledChrome.h"
#include "VornButtons.h"
#include "VornByteFormatter.h"
#include "VornGlassInputField.h"
#include "VornGlassTokens.h"
#include "VornMessageText.h"
#include "VornLanguageControls.h"
#include "VornPainting.h"
#include "VornPalette.h"
#include "VornSpinner.h"
#include "VornSymbol.h"
#include "VornTypography.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_set>

namespace {

// Names and paths go to the model as byte strings. The length comes from the array rather than a
// terminator, so every UTF-8 byte is kept.
std::string bytesOf(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// Going through qulonglong lets a size_t of any width print as an unsigned decimal.
QString decimal(std::size_t value) {
    return QString::number(static_cast<qulonglong>(value));
}

// Trims spaces and tabs (every white space but line breaks) from both ends.
QString trimmedExceptLineBreaks(const QString& text) {
    // QChar::isSpace also counts line feeds and carriage returns, so the lambda leaves them out
    // explicitly.
    auto blank = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    qsizetype first = 0;
    qsizetype last = text.size();
    // For " \tname \n" the first loop skips the space and the tab, and the second loop stops at
    // once on the line feed, giving "name \n".
    while (first < last && blank(text[first])) {
        ++first;
    }
    while (last > first && blank(text[last - 1])) {
        --last;
    }
    return text.mid(first, last - first);
}

// The path of a dropped file URL as the bytes the file system uses: names need not be UTF-8, and
// the URL carries them percent-encoded, so they are decoded to bytes, never through a QString.
std::optional<std::filesystem::path> localPathOf(const QUrl& url) {
    // Non-file URLs yield nothing, so the drop handler simply leaves them out.
    if (!url.isLocalFile()) {
        return std::nullopt;
    }
    // The fully encoded path is plain ASCII, so toLatin1 loses nothing. Percent-decoding then
    // gives raw bytes: "%C3%A9" becomes two bytes, and a lone "%FF" stays the single byte it names
    // even though it is not UTF-8.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // An empty path or one with a NUL byte is refused, since no file system path can contain a NUL
    // and std::string would carry it along silently.
    if (bytes.isEmpty() || bytes.contains('\0')) {
        return std::nullopt;
    }
    // Built from a narrow std::string, so the decoded bytes reach the path without any
    // re-encoding.
    return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// The drop highlight: the accent at low opacity with a dashed accent border; clicks go through it.
class SledDropHighlight : public QWidget {
public:
    SledDropHighlight(const QColor& accent, QWidget* parent) : QWidget(parent), accent_(accent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by one pixel so that the half of the 2-pixel pen lying outside the path still
        // falls inside the widget.
        const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
        QColor fill = accent_;
        // The fill and the dashed border share the same rounded path of radius 10, so they line up
        // exactly.
        fill.setAlphaF(0.14f);
        painter.fillPath(vornRoundedRectPath(bounds, 10), fill);
        QPen pen(accent_, 2);
        pen.setDashPattern({3.0, 2.5});  // 6 on, 5 off at a width of 2
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(vornRoundedRectPath(bounds, 10));
    }

private:
    QColor accent_;
};

// The symbol is rendered once into a pixmap at `side` pixels, so later palette changes do not
// recolour it.
QLabel* symbolLabel(const std::string& symbol, int side, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap::fromImage(VornSymbol::image(symbol, side, color)));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A menu reads in the interface's direction whatever it opens from: the explorer around the panes
// keeps left to right for the panes' sake.
QMenu* menuFor(QWidget* parent, VornLanguage language) {
    // The caller owns the returned menu. Callers here either give it WA_DeleteOnClose or hand it
    // to someone who does.
    auto* menu = new QMenu(parent);
    vornApplyContentLayoutDirection(menu, language);
    return menu;
}

// A menu item that runs `action` when chosen (while `context` lives).
template <class Action>
QAction* addMenuItem(QMenu* menu, const QIcon& icon, const QString& text, QObject* context, Action action) {
    // A null icon gives a text-only item instead of one with an empty icon slot.
    QAction* item = icon.isNull() ? menu->addAction(text) : menu->addAction(icon, text);
    // Connecting with `context` drops the action's lambda together with the card, so a menu that
    // outlives the card cannot call into it.
    QObject::connect(item, &QAction::triggered, context, std::move(action));
    return item;
}

// A glass button with no text, showing only the symbol. It is the shape of every plain tool button
// in this card.
VornGlassButton* symbolButton(const std::string& symbol, QWidget* parent) {
    auto* button = new VornGlassButton(QString(), false, parent);
    button->setSymbol(symbol);
    return button;
}

}  // namespace

// --- Chip button -----------------------------------------------------------------------------------

SledChipButton::SledChipButton(double horizontalPadding, double verticalPadding, QWidget* parent)
    : QAbstractButton(parent), horizontalPadding_(horizontalPadding), verticalPadding_(verticalPadding) {
    // The fixed size policy makes layouts use sizeHint as is. The card's endpoint chip overrides
    // this so it can shrink down to minimumSizeHint.
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Changing a symbol's side changes the hinted width and height, so the layout is told before
// repainting.
void SledChipButton::setLeading(const std::string& symbol, const QColor& color, double side) {
    leading_ = symbol;
    leadingColor_ = color;
    leadingSide_ = side;
    updateGeometry();
    update();
}

void SledChipButton::setText(const QString& text, const QFont& font, const QColor& color) {
    text_ = text;
    textFont_ = font;
    textColor_ = color;
    // Screen readers get the whole text even while the painted text is elided.
    setAccessibleName(text);
    updateGeometry();
    update();
    // Called after updateGeometry so the tooltip check compares the current width with the new
    // hinted width.
    syncToolTip();
}

void SledChipButton::setTrailing(const std::string& symbol, const QColor& color, double side) {
    trailing_ = symbol;
    trailingColor_ = color;
    trailingSide_ = side;
    updateGeometry();
    update();
}

// Adds up the parts that are present, plus 6-pixel gaps and padding. For example: leading 14, text
// advance 80, trailing 10 and a horizontal padding of 10 gives 14 + 81 + 10 + 2×6 + 20 = 137.
QSize SledChipButton::sizeHint() const {
    const QFontMetricsF metrics(textFont_);
    double width = 0;
    double height = std::max(leadingSide_, trailingSide_);
    int parts = 0;
    if (!leading_.empty()) {
        width += leadingSide_;
        ++parts;
    }
    if (!text_.isEmpty()) {
        // The extra pixel covers rounding of the fractional advance, so text at exactly its hinted
        // width is never elided.
        width += metrics.horizontalAdvance(text_) + 1;
        height = std::max(height, metrics.height());
        ++parts;
    }
    if (!trailing_.empty()) {
        width += trailingSide_;
        ++parts;
    }
    // One gap fewer than there are parts, matching the 6 pixels paintEvent adds after each symbol.
    width += 6.0 * std::max(0, parts - 1);
    return QSize(int(std::ceil(width + 2 * horizontalPadding_)), int(std::ceil(height + 2 * verticalPadding_)));
}

bool SledChipButton::isTextElided() const {
    // The chip counts as elided as soon as it is narrower than its full hint, which is when
    // paintEvent's room falls below the text's advance.
    return !text_.isEmpty() && width() < sizeHint().width();
}

void SledChipButton::syncToolTip() {
    // The whole name where the chip shows only its ends.
    const QString tip = isTextElided() ? sledPlainToolTip(text_) : QString();
    // Setting the same tooltip again is skipped, because resizeEvent calls this on every size
    // change.
    if (tip != toolTip()) {
        setToolTip(tip);
    }
}

void SledChipButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    syncToolTip();
}

// Keeps the symbols and padding but lets the text part shrink. With a text advance of 80 and "Mm…"
// at 25, the minimum is 55 pixels below the full hint.
QSize SledChipButton::minimumSizeHint() const {
    QSize hint = sizeHint();
    if (!text_.isEmpty()) {
        // The text may shrink to a few letters and an ellipsis.
        const QFontMetricsF metrics(textFont_);
        hint.setWidth(hint.width() - int(metrics.horizontalAdvance(text_)) +
                      int(metrics.horizontalAdvance(QStringLiteral("Mm…"))));
    }
    return hint;
}

void SledChipButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Disabled and pressed dimming multiply: a pressed disabled chip is painted at the disabled
    // opacity times 0.78.
    painter.setOpacity((isEnabled() ? 1.0 : vornDisabledOpacity) * (isDown() ? 0.78 : 1.0));
    const QRectF bounds(rect());
    painter.fillPath(vornRoundedRectPath(bounds, 8), VornGlassTokens::surface2());
    // Padding is only horizontal. The symbols are centred vertically on the whole height.
    const QRectF inner = bounds.adjusted(horizontalPadding_, 0, -horizontalPadding_, 0);
    double left = inner.left();
    double right = inner.right();
    // The leading symbol is placed from the left edge and the trailing one from the right. Each
    // reserves its 6-pixel gap, and the text gets whatever lies between them.
    if (!leading_.empty()) {
        VornSymbol::paint(painter, QRectF(left, bounds.center().y() - leadingSide_ / 2, leadingSide_, leadingSide_),
                          leading_, leadingColor_);
        left += leadingSide_ + 6;
    }
    if (!trailing_.empty()) {
        VornSymbol::paint(painter,
                          QRectF(right - trailingSide_, bounds.center().y() - trailingSide_ / 2, trailingSide_,
                                 trailingSide_),
                          trailing_, trailingColor_);
        right -= trailingSide_ + 6;
    }
    if (!text_.isEmpty()) {
        const QFontMetricsF metrics(textFont_);
        painter.setFont(textFont_);
        painter.setPen(textColor_);
        // Room is clamped at zero so a squeezed chip elides to nothing instead of asking for a
        // negative width. Middle elision keeps both ends of a name.
        const double room = std::max(0.0, right - left);
        // The extra pixel of width matches the one added in sizeHint, so an unelided text is not
        // clipped by its own rectangle.
        painter.drawText(QRectF(left, 0, room + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         metrics.elidedText(text_, Qt::ElideMiddle, room));
    }
    if (hasFocus()) {
        vornPaintFocusRing(painter, bounds, 8);
    }
}

// --- Text button -----------------------------------------------------------------------------------

SledTextButton::SledTextButton(const QColor& color, const QFont& font, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    // The font is stored on the widget, because sizeHint and paintEvent both read font().
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SledTextButton::setLabel(const QString& label) {
    // An unchanged label skips the relayout and the repaint. retranslate calls this on every
    // language change.
    if (label != label_) {
        label_ = label;
        setAccessibleName(label);
        updateGeometry();
        update();
    }
}

QSize SledTextButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Two pixels of padding on each side, plus one extra pixel of width for the fractional
    // advance.
    return QSizeF(metrics.horizontalAdvance(label_) + 4, metrics.height() + 4).toSize() + QSize(1, 0);
}

void SledTextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(isDown() ? 0.7 : 1.0);
    painter.setFont(font());
    painter.setPen(color_);
    painter.drawText(QRectF(rect()), Qt::AlignCenter, label_);
    if (hasFocus()) {
        vornPaintFocusRing(painter, QRectF(rect()), 4);
    }
}

// --- Rows ------------------------------------------------------------------------------------------

SledPaneRowDelegate::SledPaneRowDelegate(PaneBrowserState& pane, const QColor& accent, QObject* parent)
    : QStyledItemDelegate(parent), pane_(pane), accent_(accent) {}

// Folder names are demibold and file names normal. sizeHint measures with the heavier font so both
// kinds fit the same row height.
QFont SledPaneRowDelegate::nameFont(bool folder) {
    return vornFont(12.5, folder ? QFont::DemiBold : QFont::Normal);
}

// Every row gets the same height: the taller of the name font and the bold tag font, plus 12 for
// the 6-pixel insets paint applies, plus rowGap for the empty strip below the row.
QSize SledPaneRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const double text = std::max(QFontMetricsF(nameFont(true)).height(),
                                 QFontMetricsF(vornFont(VornTextStyle::caption2, QFont::Bold)).height());
    return QSize(option.rect.width(), int(std::ceil(text + 12)) + rowGap);
}

void SledPaneRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Rows are read from the pane's entry list directly rather than through model data. An index
    // outside it paints nothing.
    const auto& rows = pane_.entryList()->rows();
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows.size()) {
        return;
    }
    const SledFileEntry& entry = rows[static_cast<std::size_t>(index.row())];
    // Selection is membership of the path in the pane's set. The view runs with NoSelection, so
    // option.state never carries a selected flag.
    const bool selected = pane_.selectedPaths().count(entry.path) != 0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    // The gap is cut from the bottom so neighbouring selected rows show separate rounded shapes.
    const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -rowGap);
    if (selected) {
        QColor fill = accent_;
        fill.setAlphaF(0.22f);
        QColor border = accent_;
        border.setAlphaF(0.6f);
        vornPaintGlassRoundedRect(*painter, row, 7, fill, border);
    }
    // In right-to-left layouts the tag moves to the left edge and the symbol to the right, and the
    // text alignments flip to match.
    const bool rtl = option.direction == Qt::RightToLeft;
    const QRectF inner = row.adjusted(9, 6, -9, -6);

    // The trailing tag first, so the name knows its room.
    const QString tag = entry.isDirectory ? QStringLiteral("DIR")
                                          : QString::fromStdString(VornByteFormatter::format(entry.sizeBytes));
    QFont tagFont = entry.isDirectory ? vornFont(VornTextStyle::caption2, QFont::Bold) : vornFont(VornTextStyle::caption2);
    const QFontMetricsF tagMetrics(tagFont);
    // One extra pixel covers the fractional advance, as the chip button does.
    const double tagWidth = tagMetrics.horizontalAdvance(tag) + 1;
    painter->setFont(tagFont);
    painter->setPen(entry.isDirectory ? VornGlassTokens::textMuted() : VornGlassTokens::textSecondary());
    const QRectF tagRect = rtl ? QRectF(inner.left(), inner.top(), tagWidth, inner.height())
                               : QRectF(inner.right() - tagWidth, inner.top(), tagWidth, inner.height());
    painter->drawText(tagRect, Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), tag);

    // The symbol's height follows the caption font. Its frame is a fixed 16 pixels wide so names
    // line up whatever the symbol.
    const double symbol = QFontMetricsF(vornFont(VornTextStyle::caption)).height() - 2;
    const double symbolFrame = 16;
    const QRectF symbolRect = rtl ? QRectF(inner.right() - symbolFrame, inner.center().y() - symbol / 2, symbolFrame, symbol)
                                  : QRectF(inner.left(), inner.center().y() - symbol / 2, symbolFrame, symbol);
    VornSymbol::paint(*painter, symbolRect, entry.isDirectory ? "folder.fill" : "doc.fill",
                      entry.isDirectory ? accent_ : VornGlassTokens::textSecondary());

    const QFont font = nameFont(entry.isDirectory);
    const QFontMetricsF metrics(font);
    // The name's room is what remains after the symbol frame, two 8-pixel gaps and the tag. For an
    // inner width of 300 and a tag of 40 that is 300 − 16 − 16 − 40 = 228.
    const double room = std::max(0.0, inner.width() - symbolFrame - 8 - 8 - tagWidth);
    const QRectF nameRect = rtl ? QRectF(inner.right() - symbolFrame - 8 - room, inner.top(), room, inner.height())
                                : QRectF(inner.left() + symbolFrame + 8, inner.top(), room, inner.height());
    painter->setFont(font);
    painter->setPen(VornGlassTokens::textPrimary());
    // The raw byte name is turned into display text and one line, then elided in the middle to the
    // room left.
    painter->drawText(nameRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                      metrics.elidedText(sledOneLine(sledDisplayText(entry.name)), Qt::ElideMiddle, room));
    // The keyboard's place in the list; the view marks it only while the list has focus.
    if (option.state & QStyle::State_HasFocus) {
        vornPaintFocusRing(*painter, row, 7);
    }
    painter->restore();
}

// --- List ------------------------------------------------------------------------------------------

SledPaneListView::SledPaneListView(PaneBrowserCard& card, QWidget* parent)
    : QListView(parent), card_(card), shownPlace_(card.pane().listedPlace()) {
    // A single click is held back for the double-click interval, so that a double-click can cancel
    // it before it toggles the selection.
    clickTimer_.setSingleShot(true);
    connect(&clickTimer_, &QTimer::timeout, this, [this] { applyPendingClick(); });
    // The desktop's own pause between keystrokes that still belong to one typed name.
    typingPause_.setSingleShot(true);
    // The interval is read once here, when the view is built.
    typingPause_.setInterval(QApplication::keyboardInputInterval());
    connect(&typingPause_, &QTimer::timeout, this, &SledPaneListView::forgetTypedPrefix);
}

// Same bounds check as the delegate: a position past the last row, or on empty space, gives no
// entry.
std::optional<SledFileEntry> SledPaneListView::entryAt(const QPoint& position) const {
    const QModelIndex index = indexAt(position);
    const auto& rows = card_.pane().entryList()->rows();
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows.size()) {
        return std::nullopt;
    }
    return rows[static_cast<std::size_t>(index.row())];
}

// Stopping the timer first means a click settled early, by a key or another row, does not fire a
// second time later.
void SledPaneListView::applyPendingClick() {
    clickTimer_.stop();
    if (!pendingPath_) {
        return;
    }
    const std::string path = *pendingPath_;
    // pendingPlace_ is set together with pendingPath_ in mouseReleaseEvent, and the two are reset
    // together, so it holds a value here.
    const SledPanePlace place = *pendingPlace_;
    // Both are cleared before the toggle, so each held click is applied at most once.
    pendingPath_.reset();
    pendingPlace_.reset();
    // A click on a listing the pane has since left selects nothing there.
    if (card_.pane().listedPlace() && *card_.pane().listedPlace() == place) {
        card_.toggleSelection(path);
    }
}

void SledPaneListView::mousePressEvent(QMouseEvent* event) {
    // The view's own selection and current-item handling stay out: the pane's selection is the
    // only one.
    event->accept();
    // The click brings the keyboard to the list, also out of an open new-folder or rename row
    // (which stays open until its own buttons close it), so typed keys always land somewhere.
    setFocus(Qt::MouseFocusReason);
}

// Swallowed so the base view starts no drag selection or rubber band of its own.
void SledPaneListView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

// Only the left button selects. The right button's menu comes through contextMenuEvent instead.
void SledPaneListView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The release that ends a double-click belongs to that double-click and starts no new pending
    // click.
    if (swallowRelease_) {
        swallowRelease_ = false;
        return;
    }
    const std::optional<SledFileEntry> entry = entryAt(event->position().toPoint());
    // Without a listed place there is nothing to bind the click to, so none is held.
    if (!entry || !card_.pane().listedPlace()) {
        return;
    }
    // A click on another row first settles the one before.
    if (pendingPath_ && *pendingPath_ != entry->path) {
        applyPendingClick();
    }
    // A second release on the row still waiting adds nothing: the held click stands until its
    // timer or a double-click settles it.
    if (pendingPath_) {
        return;
    }
    // The press has just given the list focus, so the keyboard row normally moves to the clicked
    // row.
    if (hasFocus()) {
        setCurrentIndex(indexAt(event->position().toPoint()));
    }
    pendingPath_ = entry->path;
    pendingPlace_ = *card_.pane().listedPlace();
    // The toggle lands after this timeout unless a double-click arrives first.
    clickTimer_.start(QApplication::doubleClickInterval());
}

// A held click on another row, or on empty space, is applied first. A held click on the
// double-clicked row is dropped, so opening it does not also toggle it.
void SledPaneListView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const std::optional<SledFileEntry> entry = entryAt(event->position().toPoint());
    if (pendingPath_ && (!entry || *pendingPath_ != entry->path)) {
        applyPendingClick();
    }
    clickTimer_.stop();
    pendingPath_.reset();
    pendingPlace_.reset();
    // The release that Qt sends after the double-click event is ignored by mouseReleaseEvent.
    swallowRelease_ = true;
    if (entry) {
        // Folders are listed, and files open in the quick preview (see openEntry).
        card_.openEntry(*entry);
    }
}

// The keyboard row, checked against the rows the same way entryAt does.
std::optional<SledFileEntry> SledPaneListView::focusEntry() const {
    const QModelIndex index = currentIndex();
    const auto& rows = card_.pane().entryList()->rows();
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows.size()) {
        return std::nullopt;
    }
    return rows[static_cast<std::size_t>(index.row())];
}

void SledPaneListView::moveFocusRow(int step) {
    const QModelIndex current = currentIndex();
    // Without a focus row yet (a new listing), the first key shows one at the top.
    moveFocusTo(current.isValid() ? current.row() + step : 0);
}

// The target row is clamped into range. With 10 rows, 12 becomes 9, and End's int maximum becomes
// the last row. An empty list is left alone.
void SledPaneListView::moveFocusTo(int row) {
    const int count = model() ? model()->rowCount() : 0;
    if (count == 0) {
        return;
    }
    const QModelIndex target = model()->index(std::clamp(row, 0, count - 1), 0);
    setCurrentIndex(target);
    scrollTo(target);
}

int SledPaneListView::rowsPerPage() const {
    // One row fewer than the list shows whole, so the row at the page's edge stays in sight.
    const int pitch = sizeHintForRow(0);
    // For a viewport 300 high with rows of 34, eight rows show whole and a page is 7. With no row
    // size the step falls back to 1.
    return pitch > 0 ? std::max(1, viewport()->height() / pitch - 1) : 1;
}

// Called by the pause timer, and on moving to another folder.
void SledPaneListView::forgetTypedPrefix() {
    typingPause_.stop();
    typed_.clear();
}

// Each key extends the prefix and restarts the pause. The first row in listing order whose folded
// shown name starts with the prefix gets the focus, and with no match the focus stays put.
void SledPaneListView::typeAhead(const QString& text) {
    typed_ += text;
    typingPause_.start();
    // The shown name, letter case aside. Names are in any language whatever the interface's, so
    // the dotted and dotless i of Turkish are one letter here, as a user typing in lower case
    // means them.
    const QString prefix = sledTypeAheadFold(typed_);
    const auto& rows = card_.pane().entryList()->rows();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (sledTypeAheadFold(sledDisplayText(rows[row].name)).startsWith(prefix)) {
            moveFocusTo(static_cast<int>(row));
            return;
        }
    }
}

// Runs before the model resets, while the old rows and the current index still exist, so the focus
// row can be found again by path afterwards.
void SledPaneListView::listingAboutToChange() {
    focusPathBefore_.reset();
    if (const std::optional<SledFileEntry> entry = focusEntry()) {
        focusPathBefore_ = entry->path;
    }
}

// A reset at the same place (a refresh or a filter change) keeps scroll and focus. A reset at a
// new place starts again at the top.
void SledPaneListView::listingChanged() {
    const std::optional<SledPanePlace>& place = card_.pane().listedPlace();
    const bool samePlace = place && shownPlace_ && *place == *shownPlace_;
    shownPlace_ = place;
    if (samePlace) {
        // The scroll stays as it was; the focus row follows its entry while it is still listed.
        if (focusPathBefore_) {
            const auto& rows = card_.pane().entryList()->rows();
            for (std::size_t row = 0; row < rows.size(); ++row) {
                if (rows[row].path == *focusPathBefore_) {
                    // The first row with the recorded path takes the focus again. If the entry is
                    // gone, the focus is left as the reset left it.
                    setCurrentIndex(model()->index(static_cast<int>(row), 0));
                    break;
                }
            }
        }
    } else {
        // Letters typed for the folder left behind name nothing here.
        forgetTypedPrefix();
        // The top row takes the keyboard focus at once, so arrow keys work from the first entry in
        // the new folder.
        scrollToTop();
        moveFocusTo(0);
    }
    // Cleared so a later reset does not act on this listing's path.
    focusPathBefore_.reset();
}

void SledPaneListView::focusInEvent(QFocusEvent* event) {
    // The base shows a focus row at the first entry when there is none yet.
    QListView::focusInEvent(event);
    // The delegate draws the focus ring only while the list has focus, so the visible rows are
    // repainted when focus arrives.
    viewport()->update();
}

void SledPaneListView::keyPressEvent(QKeyEvent* event) {
    // Only the keys every list answers; everything else, and every key with a modifier (but Shift
    // on a typed letter), goes on to the window as if the list had not seen it.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            moveFocusRow(event->key() == Qt::Key_Up ? -1 : 1);
            event->accept();
            return;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // Paging is a relative step from the focus row, and moveFocusTo clamps it at either
            // end.
            moveFocusRow(event->key() == Qt::Key_PageUp ? -rowsPerPage() : rowsPerPage());
            event->accept();
            return;
        case Qt::Key_Home:
        case Qt::Key_End:
            moveFocusTo(event->key() == Qt::Key_Home ? 0 : std::numeric_limits<int>::max());
            event->accept();
            return;
        case Qt::Key_Space:
            // Inside a name being typed a space is one of its letters, not a selection.
            if (!typed_.isEmpty()) {
                event->accept();
                typeAhead(QStringLiteral(" "));
                return;
            }
            // A space with no typed prefix shares the Return path and differs only in the final
            // branch.
            [[fallthrough]];
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            event->accept();
            // With no focus row, the key only puts one at the top and nothing is opened or
            // toggled.
            if (!focusEntry()) {
                moveFocusRow(0);
                return;
            }
            const SledFileEntry entry = *focusEntry();
            // A click still waiting for its double-click interval lands first, so the keys and
            // the mouse act in the order the user gave them.
            applyPendingClick();
            if (event->key() == Qt::Key_Space) {
                // Toggling needs a listed place, as it does for a mouse click.
                if (card_.pane().listedPlace()) {
                    card_.toggleSelection(entry.path);
                }
            } else {
                card_.openEntry(entry);
            }
            return;
        }
        default:
            break;
        }
    }
    // Space on its own is the selection key, so a typed name starts with anything but a space.
    const QString text = event->text();
    // A typed key needs text that is wholly printable and does not start with a space, so control
    // keys and a bare space never extend the prefix.
    const bool typed = !text.isEmpty() && !text.front().isSpace() &&
                       std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
    // Shift is allowed for capitals. Any other modifier leaves the key to the window's shortcuts.
    if (typed && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
        event->accept();
        typeAhead(text);
        return;
    }
    // Ignored keys go to the parent widgets as if the list had not handled them.
    event->ignore();
}

void SledPaneListView::contextMenuEvent(QContextMenuEvent* event) {
    // A right-click on empty space, or below the last row, opens no menu.
    const std::optional<SledFileEntry> entry = entryAt(event->pos());
    if (!entry) {
        return;
    }
    QMenu* menu = card_.buildContextMenu(*entry, this);
    // The menu frees itself once closed, since nothing else keeps the pointer.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// --- Header ----------------------------------------------------------------------------------------

SledPaneHeader::SledPaneHeader(QWidget* parent) : QWidget(parent) {
    // Two rows in one column. The bottom row starts with a stretch, so tools moved there sit at
    // its trailing end.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    top_ = new QHBoxLayout();
    top_->setSpacing(8);
    column->addLayout(top_);
    bottom_ = new QHBoxLayout();
    bottom_->setSpacing(8);
    bottom_->addStretch(1);
    column->addLayout(bottom_);
}

// Call this once. The top row becomes title, endpoint chip, stretch and tools, and arrange later
// moves only the tools.
void SledPaneHeader::setParts(QWidget* title, SledChipButton* endpoint, QWidget* tools) {
    title_ = title;
    endpoint_ = endpoint;
    tools_ = tools;
    top_->addWidget(title_);
    top_->addWidget(endpoint_, 0);
    top_->addStretch(1);
    top_->addWidget(tools_);
}

// The width the top row needs to hold all three parts at their hints. For example, 90 + 200 + 260
// + 2×8 = 566.
int SledPaneHeader::oneRowWidth() const {
    return title_->sizeHint().width() + endpoint_->sizeHint().width() + tools_->sizeHint().width() +
           2 * top_->spacing();
}

void SledPaneHeader::arrange() {
    // Before setParts there is nothing to move.
    if (!tools_) {
        return;
    }
    // A width of zero (not yet laid out) never stacks. The rows are rearranged only when the
    // decision flips, not on every resize.
    const bool stack = width() > 0 && width() < oneRowWidth();
    if (stack == stacked_) {
        return;
    }
    stacked_ = stack;
    if (stack) {
        // Removing before adding keeps the tools in exactly one row.
        top_->removeWidget(tools_);
        bottom_->addWidget(tools_);
    } else {
        bottom_->removeWidget(tools_);
        top_->addWidget(tools_);
    }
}

void SledPaneHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

// --- Card ------------------------------------------------------------------------------------------

PaneBrowserCard::PaneBrowserCard(PaneBrowserState& pane, SledViewModel& viewModel, bool isLeft, QWidget* parent)
    : VornGlassCard(12, 14, parent),
      pane_(pane),
      model_(viewModel),
      isLeft_(isLeft),
      accent_(accentColor(VornProductPalette::deepCoral)) {
    // The card itself is the drop target. The list and the fields have drops turned off below.
    setAcceptDrops(true);
    auto* column = contentLayout();
    column->setSpacing(9);
    // Rows from top to bottom. Only the listing area gets a stretch, so it takes all the spare
    // height.
    column->addWidget(makeHeader());
    column->addWidget(makePathBar());
    column->addWidget(makeNewFolderRow());
    column->addWidget(makeRenameRow());
    column->addWidget(makeListingArea(), 1);
    column->addWidget(makeFooter());

    // Each pane signal refreshes only the widgets that read the state it reports.
    connect(&pane_, &PaneBrowserState::endpointChanged, this, [this] {
        syncEndpoint();
        syncPathDraft();
        syncSelectionControls();
    });
    connect(&pane_, &PaneBrowserState::currentPathChanged, this, [this] {
        syncPathDraft();
        syncEndpoint();
    });
    connect(&pane_, &PaneBrowserState::entriesChanged, this, [this] {
        syncSelectionControls();
        syncListingState();
        syncFooter();
    });
    connect(&pane_, &PaneBrowserState::selectedPathsChanged, this, [this] {
        syncSelectionControls();
        syncFooter();
        // The delegate reads the selection set directly, so the rows are repainted when the set
        // changes.
        list_->viewport()->update();
    });
    connect(&pane_, &PaneBrowserState::searchQueryChanged, this, [this] {
        // Set only when the texts differ. The field's textChanged writes the query back to the
        // pane, and this check ends the round trip.
        if (filterField_->text() != pane_.searchQuery()) {
            filterField_->setText(pane_.searchQuery());
        }
        syncListingState();
        syncFooter();
    });
    connect(&pane_, &PaneBrowserState::isLoadingChanged, this, [this] {
        syncListingState();
        syncSelectionControls();
    });
    connect(&pane_, &PaneBrowserState::errorMessageChanged, this, &PaneBrowserCard::syncListingState);
    connect(&model_, &SledViewModel::languageChanged, this, &PaneBrowserCard::retranslate);
    connect(&model_, &SledViewModel::profilesChanged, this, [this] {
        syncEndpoint();
        syncSelectionControls();
    });
    // Settings carry the bookmarks, so the star in syncEndpoint may change with them.
    connect(&model_, &SledViewModel::settingsChanged, this, &PaneBrowserCard::syncEndpoint);

    // The whole card is the drop destination: no field takes a dragged file's text for itself.
    for (QLineEdit* field : {static_cast<QLineEdit*>(pathField_), static_cast<QLineEdit*>(filterField_),
                             static_cast<QLineEdit*>(newFolderField_), static_cast<QLineEdit*>(renameField_)}) {
        field->setAcceptDrops(false);
    }
    // retranslate already runs syncEndpoint, syncInputRows and syncFooter. The remaining calls
    // fill the path, the filter text and the shown listing page.
    retranslate();
    syncPathDraft();
    filterField_->setText(pane_.searchQuery());
    syncInputRows();
    syncListingState();
}

QWidget* PaneBrowserCard::makeHeader() {
    // The header is created first because its title and chip are parented to it.
    header_ = new SledPaneHeader(this);
    sideTitle_ = sledLabel(accent_, vornFont(VornTextStyle::caption2, QFont::Bold), header_);
    endpointButton_ = new SledChipButton(10, 5, header_);
    // Preferred horizontally, so the chip can narrow to its minimumSizeHint and elide a long
    // endpoint name.
    endpointButton_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(endpointButton_, &QAbstractButton::clicked, this,
            [this] { popUnder(buildEndpointMenu(this), endpointButton_); });

    // The tools, in one group the header places beside the name or below it.
    QWidget* header = new QWidget(header_);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    header_->setParts(sideTitle_, endpointButton_, header);

    editConnection_ = symbolButton("slider.horizontal.3", header);
    // Does nothing for the local endpoint, or for a remote id that matches no known profile.
    // syncEndpoint hides the button in both cases.
    connect(editConnection_, &QAbstractButton::clicked, this, [this] {
        if (pane_.endpoint().isLocal()) {
            return;
        }
        for (const ConnectionProfile& profile : model_.profiles()) {
            // profileID() is dereferenced only for a remote endpoint, since the local case
            // returned above.
            if (profile.id == *pane_.endpoint().profileID()) {
                model_.openEditProfileSheet(profile);
                return;
            }
        }
    });
    row->addWidget(editConnection_);

    bookmarkButton_ = new SledChipButton(8, 6, header);
    connect(bookmarkButton_, &QAbstractButton::clicked, this,
            [this] { popUnder(buildBookmarkMenu(this), bookmarkButton_); });
    row->addWidget(bookmarkButton_);

    previewButton_ = symbolButton("eye.fill", header);
    connect(previewButton_, &QAbstractButton::clicked, this, &PaneBrowserCard::previewSelectedAction);
    row->addWidget(previewButton_);

    linkButton_ = new SledChipButton(8, 6, header);
    connect(linkButton_, &QAbstractButton::clicked, this, [this] { popUnder(buildLinkMenu(this), linkButton_); });
    row->addWidget(linkButton_);

    renameButton_ = symbolButton("pencil", header);
    connect(renameButton_, &QAbstractButton::clicked, this, &PaneBrowserCard::renameSelectedAction);
    row->addWidget(renameButton_);

    newFolderButton_ = symbolButton("folder.badge.plus", header);
    connect(newFolderButton_, &QAbstractButton::clicked, this, &PaneBrowserCard::toggleNewFolderInput);
    row->addWidget(newFolderButton_);

    deleteButton_ = symbolButton("trash", header);
    connect(deleteButton_, &QAbstractButton::clicked, this, &PaneBrowserCard::deleteSelectedAction);
    row->addWidget(deleteButton_);

    refreshButton_ = symbolButton("arrow.clockwise", header);
    // Retry on the error page does the same, so both reload the pane's current folder.
    connect(refreshButton_, &QAbstractButton::clicked, this, [this] { model_.refresh(&pane_); });
    row->addWidget(refreshButton_);
    return header_;
}

QWidget* PaneBrowserCard::makePathBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    upButton_ = symbolButton("chevron.up", bar);
    connect(upButton_, &QAbstractButton::clicked, this, [this] { model_.navigateUp(&pane_); });
    row->addWidget(upButton_);

    pathField_ = new VornGlassInputField(bar, 7, 9, 6);
    // A monospaced font keeps path separators and similar characters easy to tell apart.
    pathField_->setFont(vornFont(11.5, QFont::Normal, VornFontDesign::monospaced));
    pathField_->setPlaceholderText(QStringLiteral("/"));
    // The field is a draft: typing moves nothing; Return lists the typed folder.
    connect(pathField_, &QLineEdit::returnPressed, this, &PaneBrowserCard::submitPathDraft);
    row->addWidget(pathField_, 1);

    filterField_ = new VornGlassInputField(bar, 7, 8, 6);
    filterField_->setFont(vornFont(11.5));
    filterField_->setFixedWidth(filterWidth);
    // Unlike the path draft, the filter is live: each keystroke becomes the pane's search query.
    connect(filterField_, &QLineEdit::textChanged, this, [this](const QString& text) { pane_.setSearchQuery(text); });
    row->addWidget(filterField_);
    return bar;
}

QWidget* PaneBrowserCard::makeNewFolderRow() {
    newFolderRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(newFolderRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    newFolderField_ = new VornGlassInputField(newFolderRow_, 7, 9, 5);
    connect(newFolderField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        ui_.newFolderName = text;
        // A name of spaces and tabs alone keeps Create disabled. Line breaks do count as content
        // here.
        createButton_->setEnabled(!trimmedExceptLineBreaks(text).isEmpty());
    });
    // Return in the field does what the Create button does.
    connect(newFolderField_, &QLineEdit::returnPressed, this, &PaneBrowserCard::createFolderAction);
    row->addWidget(newFolderField_, 1);
    createButton_ = new VornPrimaryButton(QString(), newFolderRow_);
    // Disabled until the first non-blank name is typed, since textChanged has not fired yet.
    createButton_->setEnabled(false);
    connect(createButton_, &QAbstractButton::clicked, this, &PaneBrowserCard::createFolderAction);
    row->addWidget(createButton_);
    return newFolderRow_;
}

QWidget* PaneBrowserCard::makeRenameRow() {
    renameRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(renameRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The pencil is sized to the caption font's height so it matches the field's text.
    row->addWidget(symbolLabel("pencil", int(QFontMetricsF(vornFont(VornTextStyle::caption)).height()), accent_,
                               renameRow_));
    renameField_ = new VornGlassInputField(renameRow_, 7, 9, 5);
    connect(renameField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        ui_.renameDraftName = text;
        // The commit button follows every keystroke, with the same checks commitRenameAction
        // applies.
        syncRenameEnabling();
    });
    connect(renameField_, &QLineEdit::returnPressed, this, &PaneBrowserCard::commitRenameAction);
    row->addWidget(renameField_, 1);
    commitRenameButton_ = new VornPrimaryButton(QString(), renameRow_);
    connect(commitRenameButton_, &QAbstractButton::clicked, this, &PaneBrowserCard::commitRenameAction);
    row->addWidget(commitRenameButton_);
    cancelRenameButton_ = symbolButton("xmark", renameRow_);
    connect(cancelRenameButton_, &QAbstractButton::clicked, this, &PaneBrowserCard::cancelRename);
    row->addWidget(cancelRenameButton_);
    return renameRow_;
}

QWidget* PaneBrowserCard::makeListingArea() {
    auto* area = new QWidget(this);
    // The grid lets the drop highlight share the listing's cell and lie over it.
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    listing_ = new QStackedWidget(area);

    // A stretch goes above and the callers add one below, which centres the page's contents
    // vertically.
    auto centredColumn = [](QWidget* page, int spacing) {
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(spacing);
        column->addStretch(1);
        return column;
    };

    loadingPage_ = new QWidget(listing_);
    auto* loading = centredColumn(loadingPage_, 10);
    // The spinner runs only while the loading page is shown. syncListingState starts and stops it.
    spinner_ = new VornSpinner(18, loadingPage_);
    spinner_->setColor(VornGlassTokens::textSecondary());
    loading->addWidget(spinner_, 0, Qt::AlignHCenter);
    loadingText_ = sledLabel(VornGlassTokens::textSecondary(), vornFont(VornTextStyle::caption), loadingPage_);
    loadingText_->setAlignment(Qt::AlignCenter);
    loading->addWidget(loadingText_);
    loading->addStretch(1);
    listing_->addWidget(loadingPage_);

    errorPage_ = new QWidget(listing_);
    auto* error = centredColumn(errorPage_, 8);
    error->addWidget(symbolLabel("exclamationmark.triangle.fill", 20, VornGlassTokens::warning(), errorPage_));
    // A server's reply or a long path can be one unbroken word: the message wraps inside it and
    // scrolls past a few lines, and can be copied whole.
    errorText_ = new VornMessageText(vornFont(VornTextStyle::caption), VornGlassTokens::textSecondary(), 6, errorPage_);
    errorText_->setTextAlignment(Qt::AlignHCenter);
    auto* errorRow = new QHBoxLayout();
    errorRow->setContentsMargins(16, 0, 16, 0);
    errorRow->addWidget(errorText_);
    error->addLayout(errorRow);
    retryButton_ = new VornGlassButton(QString(), false, errorPage_);
    connect(retryButton_, &QAbstractButton::clicked, this, [this] { model_.refresh(&pane_); });
    error->addWidget(retryButton_, 0, Qt::AlignHCenter);
    error->addStretch(1);
    listing_->addWidget(errorPage_);

    emptyPage_ = new QWidget(listing_);
    auto* empty = centredColumn(emptyPage_, 8);
    empty->addWidget(symbolLabel("folder", 20, VornGlassTokens::textMuted(), emptyPage_));
    emptyText_ = sledLabel(VornGlassTokens::textSecondary(), vornFont(VornTextStyle::caption), emptyPage_);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    empty->addWidget(emptyText_);
    empty->addStretch(1);
    listing_->addWidget(emptyPage_);

    list_ = new SledPaneListView(*this, listing_);
    list_->setModel(pane_.entryList());
    delegate_ = new SledPaneRowDelegate(pane_, accent_, list_);
    list_->setItemDelegate(delegate_);
    // The view keeps no selection of its own: the pane's path set is the only one.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Reached with Tab, so the keyboard alone can pick and open entries. A click gives the focus
    // in mousePressEvent instead of by policy, so it can leave it in an open new-folder or rename row.
    list_->setFocusPolicy(Qt::TabFocus);
    // Safe for this delegate, whose sizeHint gives every row the same height.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Drops go to the card. The list must not take them itself.
    list_->setAcceptDrops(false);
    vornMakeTransparent(list_);
    listing_->addWidget(list_);

    grid->addWidget(listing_, 0, 0);
    dropHighlight_ = new SledDropHighlight(accent_, area);
    // Added after the listing, so it lies above it in the same cell. It stays hidden until a drag
    // enters.
    grid->addWidget(dropHighlight_, 0, 0);
    dropHighlight_->hide();
    // Records the focus row's path while the old rows still exist.
    connect(pane_.entryList(), &QAbstractItemModel::modelAboutToBeReset, list_, [this] { list_->listingAboutToChange(); });
    connect(pane_.entryList(), &QAbstractItemModel::modelReset, this, [this] {
        // After the list's own reset, which was connected when the model was set.
        list_->listingChanged();
        syncListingState();
        syncFooter();
    });
    return area;
}

QWidget* PaneBrowserCard::makeFooter() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    counts_ = sledLabel(VornGlassTokens::textMuted(), vornFont(VornTextStyle::caption2), footer);
    row->addWidget(counts_);
    row->addStretch(1);
    selectFiles_ = new SledTextButton(accent_, vornFont(VornTextStyle::caption2, QFont::DemiBold), footer);
    connect(selectFiles_, &QAbstractButton::clicked, this, &PaneBrowserCard::selectFilesAction);
    row->addWidget(selectFiles_);
    return footer;
}

// Opens at the anchor's bottom-left corner, and the menu deletes itself once closed.
void PaneBrowserCard::popUnder(QMenu* menu, QWidget* anchor) {
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

// --- Menus -----------------------------------------------------------------------------------------

QMenu* PaneBrowserCard::buildEndpointMenu(QWidget* parent) {
    // This Computer comes first, then one item per profile after a separator, and the add-server
    // item last. Mnemonic escaping keeps an ampersand in a name as a literal character.
    const VornLanguage language = model_.language();
    QMenu* menu = menuFor(parent, language);
    const QColor tint = VornGlassTokens::textPrimary();
    addMenuItem(menu, VornSymbol::icon("laptopcomputer", tint),
                    vornEscapeMnemonic(vornQText("This Computer", "Bu Bilgisayar", language)), this,
                    [this] { model_.selectEndpoint(PaneEndpoint::local(), &pane_); });
    if (!model_.profiles().empty()) {
        menu->addSeparator();
        for (const ConnectionProfile& profile : model_.profiles()) {
            const QString title = sledDisplayText(profile.name) + QStringLiteral(" (") +
                                  QString::fromStdString(label(profile.kind, language)) + QStringLiteral(")");
            // The id is copied into the lambda, so the item does not refer to a profile that may
            // have gone by the time it is chosen.
            const VornUUID id = profile.id;
            addMenuItem(menu, VornSymbol::icon(symbolName(profile.kind), tint), vornEscapeMnemonic(title), this,
                            [this, id] { model_.selectEndpoint(PaneEndpoint::remote(id), &pane_); });
        }
    }
    menu->addSeparator();
    addMenuItem(menu, VornSymbol::icon("plus", tint),
                    vornEscapeMnemonic(vornQText("Add SFTP / S3 / R2 Server…", "SFTP / S3 / R2 Sunucu Ekle…", language)),
                    this, [this] { model_.openNewProfileSheet(); });
    return menu;
}

QMenu* PaneBrowserCard::buildBookmarkMenu(QWidget* parent) {
    const VornLanguage language = model_.language();
    QMenu* menu = menuFor(parent, language);
    const QColor tint = VornGlassTokens::textPrimary();
    // The first item adds or removes the bookmark for the folder now shown, and its icon and text
    // follow that state.
    const bool bookmarked = model_.isCurrentPathBookmarked(&pane_);
    addMenuItem(menu, VornSymbol::icon(bookmarked ? "star.slash" : "star.fill", tint),
                    vornEscapeMnemonic(bookmarked ? vornQText("Remove Current Path Bookmark",
                                                              "Bu Klasörü Favorilerden Çıkar", language)
                                                  : vornQText("Bookmark Current Folder", "Bu Klasörü Favorilere Ekle",
                                                              language)),
                    this, [this] { model_.toggleBookmark(&pane_); });
    const std::vector<SledBookmark>& bookmarks = model_.settings().bookmarks;
    if (!bookmarks.empty()) {
        menu->addSeparator();
        for (const SledBookmark& bookmark : bookmarks) {
            const QString title = sledDisplayText(bookmark.label) + QStringLiteral("  (") +
                                  sledDisplayText(bookmark.path) + QStringLiteral(")");
            addMenuItem(menu, VornSymbol::icon(bookmark.endpoint.isLocal() ? "folder.fill" : "server.rack", tint),
                            vornEscapeMnemonic(title), this,
                            [this, bookmark] { model_.jumpToBookmark(bookmark, &pane_); });
        }
    }
    return menu;
}

QMenu* PaneBrowserCard::buildLinkMenu(QWidget* parent) {
    const VornLanguage language = model_.language();
    QMenu* menu = menuFor(parent, language);
    const std::optional<SledFileEntry> file = selectedFile();
    // With no file among the selection, the menu is empty.
    if (!file) {
        return menu;
    }
    // Each item pairs an English and a Turkish label with a lifetime in seconds: 3600 is one hour,
    // 86400 is 24 hours and 604800 is seven days.
    const std::array<std::tuple<const char*, const char*, std::int64_t>, 3> items{{
        {"Copy Signed Link (1 Hour)", "İmzalı Link Kopyala (1 Saat)", 3600},
        {"Copy Signed Link (24 Hours)", "İmzalı Link Kopyala (24 Saat)", 86400},
        {"Copy Signed Link (7 Days)", "İmzalı Link Kopyala (7 Gün)", 604800},
    }};
    for (const auto& [en, tr, seconds] : items) {
        addMenuItem(menu, QIcon(), vornEscapeMnemonic(vornQText(en, tr, language)), this,
                        [this, entry = *file, seconds = seconds] { model_.copyPresignedURL(entry, &pane_, seconds); });
    }
    return menu;
}

QMenu* PaneBrowserCard::buildContextMenu(const SledFileEntry& entry, QWidget* parent) {
    const VornLanguage language = model_.language();
    QMenu* menu = menuFor(parent, language);
    const QColor tint = VornGlassTokens::textPrimary();
    // Only files get preview and, where the endpoint supports them, signed links. Folders start
    // directly with rename.
    if (!entry.isDirectory) {
        addMenuItem(menu, VornSymbol::icon("eye.fill", tint),
                        vornEscapeMnemonic(vornQText("Quick Preview / Edit", "Hızlı Önizle / Düzenle", language)), this,
                        [this, entry] { model_.openQuickPreview(entry, &pane_); });
        if (model_.supportsPresignedURL(pane_.endpoint())) {
            QMenu* links = menu->addMenu(vornEscapeMnemonic(
                vornQText("Copy Signed Share Link", "İmzalı Paylaşım Linki Kopyala", language)));
            // The submenu is given the parent menu's direction, so it reads the same way.
            links->setLayoutDirection(menu->layoutDirection());
            const std::array<std::tuple<const char*, const char*, std::int64_t>, 3> items{{
                {"Valid for 1 Hour", "1 Saat Geçerli", 3600},
                {"Valid for 24 Hours", "24 Saat Geçerli", 86400},
                {"Valid for 7 Days", "7 Gün Geçerli", 604800},
            }};
            for (const auto& [en, tr, seconds] : items) {
                addMenuItem(links, QIcon(), vornEscapeMnemonic(vornQText(en, tr, language)), this,
                                 [this, entry, seconds = seconds] { model_.copyPresignedURL(entry, &pane_, seconds); });
            }
        }
        menu->addSeparator();
    }
    addMenuItem(menu, VornSymbol::icon("pencil", tint),
                    vornEscapeMnemonic(vornQText("Rename…", "Yeniden Adlandır…", language)), this,
                    [this, entry] { beginRename(entry); });
    QAction* remove = addMenuItem(menu, VornSymbol::icon("trash", VornGlassTokens::danger()),
                                      vornEscapeMnemonic(vornQText("Delete", "Sil", language)), this, [this, entry] {
                                          // Exactly the clicked entry, whatever was selected before.
                                          pane_.setSelectedPaths({entry.path});
                                          model_.deleteSelected(&pane_);
                                      });
    // The object name lets the delete item be found by name.
    remove->setObjectName(QStringLiteral("delete"));
    return menu;
}

// --- Actions ---------------------------------------------------------------------------------------

std::optional<SledFileEntry> PaneBrowserCard::selectedFile() const {
    // The first file in the order selectedEntries returns. Selected folders are passed over.
    for (const SledFileEntry& entry : pane_.selectedEntries()) {
        if (!entry.isDirectory) {
            return entry;
        }
    }
    return std::nullopt;
}

void PaneBrowserCard::beginRename(const SledFileEntry& entry) {
    // Opening rename closes the new-folder row, so at most one input row is open at a time.
    ui_.showingNewFolderInput = false;
    ui_.renameTargetEntry = entry;
    // The listing where the rename began is recorded, so the commit acts there even if the pane
    // has moved on meanwhile.
    ui_.renameTargetPlace = pane_.listedPlace();
    ui_.renameDraftName = sledDisplayText(entry.name);
    ui_.showingRenameInput = true;
    renameField_->setText(ui_.renameDraftName);
    syncInputRows();
    // Focus and select-all let the user type straight over the old name.
    renameField_->setFocus();
    renameField_->selectAll();
}

void PaneBrowserCard::cancelRename() {
    ui_.showingRenameInput = false;
    ui_.renameTargetEntry.reset();
    ui_.renameTargetPlace.reset();
    syncInputRows();
}

void PaneBrowserCard::toggleNewFolderInput() {
    ui_.showingRenameInput = false;
    // Opening the new-folder row closes rename. Focus moves only when the row opens.
    ui_.showingNewFolderInput = !ui_.showingNewFolderInput;
    syncInputRows();
    if (ui_.showingNewFolderInput) {
        newFolderField_->setFocus();
    }
}

void PaneBrowserCard::createFolderAction() {
    // trimmed() drops all surrounding white space, line breaks included. An empty result creates
    // nothing and leaves the row open.
    const QString name = ui_.newFolderName.trimmed();
    if (name.isEmpty()) {
        return;
    }
    model_.createFolder(bytesOf(name), &pane_);
    newFolderField_->clear();
    ui_.newFolderName.clear();
    ui_.showingNewFolderInput = false;
    syncInputRows();
}

void PaneBrowserCard::commitRenameAction() {
    // Without a target there is nothing to rename, for example after a cancel.
    if (!ui_.renameTargetEntry) {
        return;
    }
    const SledFileEntry entry = *ui_.renameTargetEntry;
    const QString newName = ui_.renameDraftName.trimmed();
    // A name that is not UTF-8 is shown with replacement characters; leaving that text as it was
    // means "the old name", never a rename to the replacement characters.
    if (newName.isEmpty() || newName == sledDisplayText(entry.name) || bytesOf(newName) == entry.name) {
        return;
    }
    // The place is absent when the pane had no listed place when the rename began. In that case
    // the rename goes to the pane itself.
    if (ui_.renameTargetPlace) {
        model_.renameEntry(entry, bytesOf(newName), *ui_.renameTargetPlace);
    } else {
        model_.renameEntry(entry, bytesOf(newName), &pane_);
    }
    ui_.showingRenameInput = false;
    ui_.renameTargetEntry.reset();
    ui_.renameTargetPlace.reset();
    ui_.renameDraftName.clear();
    renameField_->clear();
    syncInputRows();
}

void PaneBrowserCard::deleteSelectedAction() {
    // The selected paths can include entries the filter hides. Comparing them with the shown rows
    // counts those.
    const std::vector<SledFileEntry> selected = pane_.selectedEntries();
    if (pane_.selectedPaths().empty()) {
        return;
    }
    std::unordered_set<std::string> shown;
    for (const SledFileEntry& entry : pane_.entryList()->rows()) {
        shown.insert(entry.path);
    }
    const auto hidden = static_cast<std::size_t>(std::count_if(
        selected.begin(), selected.end(), [&](const SledFileEntry& entry) { return shown.count(entry.path) == 0; }));
    // For example, 5 selected with 3 shown asks whether to "Delete all 5", with 2 hidden. Without
    // a confirmation object nothing is deleted.
    if (hidden > 0) {
        // Entries the filter hides are not on screen: deleting them unseen needs a yes first.
        const std::string count = std::to_string(hidden);
        const std::string total = std::to_string(selected.size());
        const std::string title = model_.t("Delete Hidden Items?", "Gizli Öğeler Silinsin mi?");
        const std::string message =
            model_.t(count + " of the " + total + " selected items are hidden by the filter. Delete all " + total + "?",
                     "Seçili " + total + " öğeden " + count + " tanesi filtre yüzünden görünmüyor. " + total +
                         " öğenin hepsi silinsin mi?");
        SledConfirmation* confirmation = model_.confirmation();
        if (confirmation == nullptr || !confirmation->confirm(title, message)) {
            return;
        }
    }
    model_.deleteSelected(&pane_);
}

void PaneBrowserCard::previewSelectedAction() {
    if (const std::optional<SledFileEntry> file = selectedFile()) {
        model_.openQuickPreview(*file, &pane_);
    }
}

void PaneBrowserCard::renameSelectedAction() {
    const std::vector<SledFileEntry> selected = pane_.selectedEntries();
    // Renaming needs exactly one selected entry, matching the button's enabling.
    if (selected.size() == 1) {
        beginRename(selected.front());
    }
}

void PaneBrowserCard::submitPathDraft() {
    const QString typed = pathField_->text();
    // The path shown as it is means the pane's own path, byte for byte, even when it is not UTF-8.
    if (typed == sledDisplayText(pane_.currentPath())) {
        // For example, a folder name that is not UTF-8 is shown with replacement characters.
        // Re-encoding that text would name another folder, so the pane's own bytes are sent
        // instead.
        model_.openTypedPath(pane_.currentPath(), &pane_);
    } else {
        model_.openTypedPath(bytesOf(typed), &pane_);
    }
    // A refused path stays in the field to be corrected; a new folder resets it on arrival.
}

void PaneBrowserCard::selectFilesAction() {
    // The shown file paths only: folders, and entries the filter hides, are not included.
    std::set<std::string> files;
    for (const SledFileEntry& entry : pane_.entryList()->rows()) {
        if (!entry.isDirectory) {
            files.insert(entry.path);
        }
    }
    // The selection is cleared when it already equals the shown files. Otherwise it is replaced by
    // them, which drops any selected folders and hidden entries.
    pane_.setSelectedPaths(pane_.selectedPaths() == files ? std::set<std::string>{} : files);
}

void PaneBrowserCard::toggleSelection(const std::string& path) {
    std::set<std::string> selection = pane_.selectedPaths();
    // erase returns 0 for a path that was not selected, and that path is then added.
    if (selection.erase(path) == 0) {
        selection.insert(path);
    }
    pane_.setSelectedPaths(selection);
}

void PaneBrowserCard::openEntry(const SledFileEntry& entry) {
    if (entry.isDirectory) {
        model_.openDirectory(entry, &pane_);
    } else {
        model_.openQuickPreview(entry, &pane_);
    }
}

// --- Drops -----------------------------------------------------------------------------------------

void PaneBrowserCard::setDropTargeted(bool targeted) {
    // Raised so it paints above whichever listing page is current.
    ui_.isDropTargeted = targeted;
    dropHighlight_->setVisible(targeted);
    if (targeted) {
        dropHighlight_->raise();
    }
}

void PaneBrowserCard::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags that carry URLs are accepted. Anything else is not highlighted.
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDropTargeted(true);
}

void PaneBrowserCard::dragMoveEvent(QDragMoveEvent* event) {
    // Each move is accepted again, or the drag would show as refused over the card.
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void PaneBrowserCard::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTargeted(false);
    event->accept();
}

// The highlight is cleared first, whatever the drop holds.
void PaneBrowserCard::dropEvent(QDropEvent* event) {
    setDropTargeted(false);
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (std::optional<std::filesystem::path> path = localPathOf(url)) {
            paths.push_back(std::move(*path));
        }
    }
    // The model is called even when no URL was a local file. The event is still ignored then, so
    // the source sees the drop as refused.
    model_.handleDroppedLocalURLs(paths, &pane_);
    if (paths.empty()) {
        event->ignore();
    } else {
        event->acceptProposedAction();
    }
}

// --- Synchronisation -------------------------------------------------------------------------------

PaneBrowserCard::ListingState PaneBrowserCard::listingState() const {
    // Read back from the page shown, so it is exactly what syncListingState last chose.
    const QWidget* page = listing_->currentWidget();
    if (page == loadingPage_) {
        return ListingState::loading;
    }
    if (page == errorPage_) {
        return ListingState::error;
    }
    if (page == emptyPage_) {
        return ListingState::empty;
    }
    return ListingState::list;
}

// Beyond fixed labels, the endpoint chip, the rename placeholder and the footer build text in the
// language, so they are rebuilt here too.
void PaneBrowserCard::retranslate() {
    const VornLanguage language = model_.language();
    sideTitle_->setText(isLeft_ ? vornQText("LEFT PANE", "SOL PANEL", language)
                                : vornQText("RIGHT PANE", "SAĞ PANEL", language));
    editConnection_->setToolTip(vornQText("Edit Connection", "Bağlantıyı Düzenle", language));
    bookmarkButton_->setToolTip(vornQText("Favorite Folder Bookmarks", "Favori Klasör Yer İmleri", language));
    previewButton_->setToolTip(vornQText("Quick Preview & Inline Edit", "Hızlı Önizle ve Düzenle", language));
    linkButton_->setToolTip(
        vornQText("Generate Presigned S3/R2 Share URL", "Ön İmzalı S3/R2 Paylaşım Linki Oluştur", language));
    renameButton_->setToolTip(vornQText("Rename Selected Item", "Seçili Öğeyi Yeniden Adlandır", language));
    newFolderButton_->setToolTip(vornQText("New Folder", "Yeni Klasör", language));
    filterField_->setPlaceholderText(vornQText("Filter…", "Filtrele…", language));
    newFolderField_->setPlaceholderText(vornQText("New folder name…", "Yeni klasör adı…", language));
    createButton_->setLabel(vornQText("Create", "Oluştur", language));
    commitRenameButton_->setLabel(vornQText("Rename", "Adlandır", language));
    loadingText_->setText(vornQText("Loading directory…", "Klasör yükleniyor…", language));
    retryButton_->setLabel(vornQText("Retry", "Tekrar Dene", language));
    emptyText_->setText(vornQText("Empty folder — drop files here to upload", "Klasör boş — yüklemek için dosya bırakın",
                                  language));
    syncEndpoint();
    syncInputRows();
    syncFooter();
}

void PaneBrowserCard::syncEndpoint() {
    const bool local = pane_.endpoint().isLocal();
    // The chip's symbol sides are in pixels: 14 for the leading icon, and 1.4 cap heights of the
    // caption font for the chevron.
    endpointButton_->setLeading(local ? "laptopcomputer" : "server.rack", accent_, 14);
    endpointButton_->setText(sledDisplayText(model_.endpointTitle(pane_.endpoint())), vornFont(13, QFont::Bold),
                             VornGlassTokens::textPrimary());
    endpointButton_->setTrailing("chevron.down", VornGlassTokens::textMuted(),
                                 QFontMetricsF(vornFont(VornTextStyle::caption2)).capHeight() * 1.4);

    bool hasProfile = false;
    if (!local) {
        for (const ConnectionProfile& profile : model_.profiles()) {
            // Only a remote endpoint whose id matches a known profile can be edited, and the edit
            // button is shown only then.
            hasProfile = hasProfile || profile.id == *pane_.endpoint().profileID();
        }
    }
    editConnection_->setVisible(hasProfile);

    const bool bookmarked = model_.isCurrentPathBookmarked(&pane_);
    const double small = QFontMetricsF(vornFont(VornTextStyle::caption)).capHeight() * 1.45;
    bookmarkButton_->setLeading(bookmarked ? "star.fill" : "star",
                                bookmarked ? accent_ : VornGlassTokens::textSecondary(), small);
    linkButton_->setVisible(model_.supportsPresignedURL(pane_.endpoint()));
    // The chip's width may have changed, so the header checks again whether its tools still fit on
    // one row.
    syncSelectionControls();
    header_->arrange();
}

void PaneBrowserCard::syncPathDraft() {
    // This replaces any typed draft. The cursor goes to the start, so a long path shows its root.
    pathField_->setText(sledDisplayText(pane_.currentPath()));
    pathField_->setCursorPosition(0);
    // The bookmark star follows the folder shown.
    const bool bookmarked = model_.isCurrentPathBookmarked(&pane_);
    const double small = QFontMetricsF(vornFont(VornTextStyle::caption)).capHeight() * 1.45;
    bookmarkButton_->setLeading(bookmarked ? "star.fill" : "star",
                                bookmarked ? accent_ : VornGlassTokens::textSecondary(), small);
}

void PaneBrowserCard::syncSelectionControls() {
    const std::vector<SledFileEntry> selected = pane_.selectedEntries();
    // Preview and links need a file among the selection. Rename needs exactly one entry, and
    // delete needs any selected path, hidden ones included.
    const bool hasFile = std::any_of(selected.begin(), selected.end(), [](const SledFileEntry& e) { return !e.isDirectory; });
    previewButton_->setEnabled(hasFile);
    linkButton_->setEnabled(hasFile);
    const double small = QFontMetricsF(vornFont(VornTextStyle::caption)).capHeight() * 1.45;
    linkButton_->setLeading("link.badge.plus", hasFile ? accent_ : VornGlassTokens::textMuted(), small);
    renameButton_->setEnabled(selected.size() == 1);
    deleteButton_->setEnabled(!pane_.selectedPaths().empty());
}

void PaneBrowserCard::syncListingState() {
    // Loading wins over an error, and an error over an empty listing. A load started after a
    // failure shows the spinner, not the old message.
    QWidget* page = list_;
    if (pane_.isLoading()) {
        page = loadingPage_;
    } else if (pane_.errorMessage()) {
        errorText_->setText(sledDisplayText(*pane_.errorMessage()));
        page = errorPage_;
    } else if (pane_.entryList()->rowCount() == 0) {
        page = emptyPage_;
    }
    listing_->setCurrentWidget(page);
    if (page == loadingPage_) {
        spinner_->start();
    } else {
        spinner_->stop();
    }
}

void PaneBrowserCard::syncFooter() {
    const VornLanguage language = model_.language();
    // Shown counts the filtered rows, while selected counts every selected path, including those
    // the filter hides. For example: "12 items • 3 selected".
    const std::size_t shown = static_cast<std::size_t>(pane_.entryList()->rowCount());
    const std::size_t selected = pane_.selectedPaths().size();
    counts_->setText(decimal(shown) + vornQText(" items • ", " öğe • ", language) + decimal(selected) +
                     vornQText(" selected", " seçili", language));
    // With no rows there is nothing to select, so the button is hidden.
    selectFiles_->setVisible(shown > 0);
    // The label says what a press does: it clears exactly when the selection is the set of shown
    // files, the same comparison the press makes. The sets are equal when every shown file is
    // selected and nothing else is (no copy of a large listing is made for it).
    const std::set<std::string>& selection = pane_.selectedPaths();
    std::size_t files = 0;
    std::size_t selectedFiles = 0;
    for (const SledFileEntry& entry : pane_.entryList()->rows()) {
        if (!entry.isDirectory) {
            ++files;
            // An empty selection skips the lookups, and its count stays zero.
            if (!selection.empty() && selection.count(entry.path) != 0) {
                ++selectedFiles;
            }
        }
    }
    // For example, with 4 files shown and exactly those 4 selected, the label reads Clear. Add a
    // selected folder and the selection has 5 paths, so the label reads Select Files again.
    const bool allFilesExactly = selectedFiles == files && selection.size() == files;
    selectFiles_->setLabel(allFilesExactly ? vornQText("Clear", "Temizle", language)
                                           : vornQText("Select Files", "Dosyaları Seç", language));
}

void PaneBrowserCard::syncInputRows() {
    newFolderRow_->setVisible(ui_.showingNewFolderInput);
    // The row is shown only while a target exists, even if the flag is still set.
    const bool renaming = ui_.showingRenameInput && ui_.renameTargetEntry.has_value();
    renameRow_->setVisible(renaming);
    if (ui_.renameTargetEntry) {
        // The placeholder names the entry as it is shown, passed as UTF-8 bytes because vornQText
        // is given std::string pieces here.
        const std::string name = bytesOf(sledDisplayText(ui_.renameTargetEntry->name));
        renameField_->setPlaceholderText(
            vornQText("New name for " + name + "…", name + " için yeni ad…", model_.language()));
    }
    syncRenameEnabling();
}

void PaneBrowserCard::syncRenameEnabling() {
    bool enabled = false;
    if (ui_.renameTargetEntry) {
        const QString draft = ui_.renameDraftName;
        // Mirrors commitRenameAction: the trimmed draft must be non-empty, and differ from both
        // the shown name and the raw bytes of the old name.
        enabled = !draft.trimmed().isEmpty() && draft != sledDisplayText(ui_.renameTargetEntry->name) &&
                  bytesOf(draft) != ui_.renameTargetEntry->name;
    }
    commitRenameButton_->setEnabled(enabled);
}
