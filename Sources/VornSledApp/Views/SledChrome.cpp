/*
 * Shared chrome for the app's sheets. It provides painted pieces (glass bar, status dot, dividers,
 * pill, symbol button), plain-text label helpers, and a helper that ties a label's left or right
 * alignment to its layout direction. SledYieldingLabel wraps a long text onto a second line,
 * elides what still does not fit and sets a tooltip when it cuts. sledTypeAheadFold turns text
 * into a key for case-insensitive matching, with NFC normalization and a Turkic-aware treatment of
 * I. sledSheetPage and sledBusyPage build the ground, column and busy page that sheets like the
 * preview sheet are laid out on.
 */
#include "SledChrome.h"

#include "VornGlassTokens.h"
#include "VornGroundBackground.h"
#include "VornPainting.h"
#include "VornSpinner.h"
#include "VornSymbol.h"
#include "VornTypography.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

SledGlassBar::SledGlassBar(double cornerRadius, QWidget* parent) : QWidget(parent), cornerRadius_(cornerRadius) {}

void SledGlassBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    vornPaintGlassRoundedRect(painter, QRectF(rect()), cornerRadius_, VornGlassTokens::surface1(),
                              VornGlassTokens::borderSubtle());
}

SledStatusDot::SledStatusDot(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(VornGlassTokens::warning()) {
    // A fixed square of the diameter; the dot fills it exactly.
    setFixedSize(diameter, diameter);
}

void SledStatusDot::setColor(const QColor& color) {
    if (color != color_) {
        color_ = color;
        update();
    }
}

void SledStatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(0, 0, diameter_, diameter_));
}

SledVerticalDivider::SledVerticalDivider(int height, QWidget* parent) : QWidget(parent), height_(height) {
    setFixedSize(1, height);
}

void SledVerticalDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), VornGlassTokens::borderSubtle());
}

SledHorizontalDivider::SledHorizontalDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SledHorizontalDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), VornGlassTokens::borderSubtle());
}

SledPill::SledPill(const QString& text, const QColor& color, QFont font, double horizontalPadding,
                   double verticalPadding, QWidget* parent)
    : QWidget(parent), text_(text), color_(color), horizontalPadding_(horizontalPadding),
      verticalPadding_(verticalPadding) {
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SledPill::setText(const QString& text) {
    if (text != text_) {
        text_ = text;
        updateGeometry();
        update();
    }
}

QSize SledPill::sizeHint() const {
    const QFontMetricsF metrics(font());
    // One extra pixel of width guards against rounding down in toSize.
    return QSizeF(metrics.horizontalAdvance(text_) + 2 * horizontalPadding_, metrics.height() + 2 * verticalPadding_)
        .toSize() + QSize(1, 0);
}

void SledPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = color_;
    // The capsule is the text colour at 16% alpha; the text uses the full colour.
    fill.setAlphaF(0.16f);
    painter.fillPath(vornCapsulePath(QRectF(rect())), fill);
    painter.setPen(color_);
    painter.setFont(font());
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text_);
}

SledPlainSymbolButton::SledPlainSymbolButton(std::string symbol, const QColor& color, QFont font, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), color_(color) {
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SledPlainSymbolButton::setLabel(const QString& label) {
    if (label != label_) {
        label_ = label;
        setAccessibleName(label);
        updateGeometry();
        update();
    }
}

QSize SledPlainSymbolButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const double symbol = metrics.height();
    // Symbol (a square the size of the font height), a 5 px gap, the label and 8 px of padding.
    // With a font height of 14 and a 60 px label this gives 87, plus one pixel for rounding: 88.
    return QSizeF(symbol + 5 + metrics.horizontalAdvance(label_) + 8, metrics.height() + 8).toSize() + QSize(1, 0);
}

void SledPlainSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(vornDisabledOpacity);
    } else if (isDown()) {
        painter.setOpacity(0.7);
    }
    const QFontMetricsF metrics(font());
    const double symbol = metrics.height();
    const double top = (height() - symbol) / 2.0;
    VornSymbol::paint(painter, QRectF(4, top, symbol, symbol), symbol_, color_);
    painter.setPen(color_);
    painter.setFont(font());
    // The text box starts after the 4 px margin, the symbol and the gap, and runs to the right
    // edge.
    painter.drawText(QRectF(4 + symbol + 5, 0, width() - symbol - 9, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     label_);
    if (hasFocus()) {
        vornPaintFocusRing(painter, QRectF(rect()), 6);
    }
}

namespace {

// Turns an alignment asked for as left or right (without AlignAbsolute) into the label's leading
// or trailing side whenever its direction changes.
class SledLeadingAlignment final : public QObject {
public:
    // Parented to the label, so it lives and dies with it; the alignment at install time is the
    // first request.
    explicit SledLeadingAlignment(QLabel& label) : QObject(&label), label_(label), asked_(label.alignment()) {
        label.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Acts on a direction change and on Polish, which comes before the first show. It returns
        // false so the label still handles every event.
        if (watched == &label_ &&
            (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::Polish)) {
            apply();
        }
        return false;
    }

private:
    void apply() {
        // An alignment set since the last one applied here is the owner's new wish.
        if (label_.alignment() != applied_) {
            asked_ = label_.alignment();
        }
        Qt::Alignment shown = asked_;
        const Qt::Alignment horizontal = asked_ & Qt::AlignHorizontal_Mask;
        // Only left, right or no horizontal alignment is remapped; centre, justify and alignments
        // already marked absolute are shown as asked.
        if (!(asked_ & Qt::AlignAbsolute) && (horizontal == Qt::AlignLeft || horizontal == Qt::AlignRight ||
                                              horizontal == Qt::Alignment())) {
            const bool leading = horizontal != Qt::AlignRight;
            const bool rightToLeft = label_.layoutDirection() == Qt::RightToLeft;
            // AlignAbsolute stops Qt from mirroring again. Example: AlignLeft in right-to-left is
            // leading, so it becomes AlignRight with AlignAbsolute; AlignRight in left-to-right is
            // trailing and stays on the right.
            shown = (asked_ & ~Qt::AlignHorizontal_Mask) | Qt::AlignAbsolute |
                    (leading == rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
        }
        // Remembered so the next apply can tell its own setting from a new one made by the owner.
        applied_ = shown;
        if (label_.alignment() != shown) {
            label_.setAlignment(shown);
        }
    }

    QLabel& label_;
    Qt::Alignment asked_;
    Qt::Alignment applied_;
};

void applyLabelLook(QLabel& label, const QColor& color, const QFont& font) {
    // Plain text format shows names and paths literally, even if they look like markup.
    label.setTextFormat(Qt::PlainText);
    label.setFont(font);
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label.setPalette(palette);
}

}  // namespace

void sledAlignByLayoutDirection(QLabel& label) {
    // The helper is a child of the label, which owns and deletes it.
    new SledLeadingAlignment(label);
}

QLabel* sledLabel(const QColor& color, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    applyLabelLook(*label, color, font);
    return label;
}

SledYieldingLabel::SledYieldingLabel(const QColor& color, const QFont& font, QWidget* parent) : QLabel(parent) {
    applyLabelLook(*this, color, font);
    QSizePolicy policy = sizePolicy();
    // Height-for-width lets layouts give the label room for its second line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString sledTypeAheadFold(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    // NFC first, so a letter and a separate combining dot become one composed character the loop
    // can catch. If normalization fails, the text goes on uncomposed.
    const icu::Normalizer2* composer = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString folded(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = composer->normalize(folded, status);
        if (U_SUCCESS(status)) {
            folded = composed;
        }
    }
    // Default folding keeps ı apart and turns İ into i with a dot above; the Turkic folding joins
    // I with ı instead. A user typing a name means all four as one letter.
    for (int32_t at = 0; at < folded.length(); ++at) {
        const UChar c = folded.charAt(at);
        if (c == u'I' || c == 0x0130 || c == 0x0131) {
            folded.setCharAt(at, u'i');
        }
    }
    // Example: "İZMİR", "izmir" and "IZMIR" all fold to "izmir".
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    // The result is built from the folded buffer with its own length.
    return QString(reinterpret_cast<const QChar*>(folded.getBuffer()), folded.length());
}

QString sledPlainToolTip(const QString& text) {
    // Escaped inside markup that keeps every space, so Qt's guess renders it character for character.
    return Qt::mightBeRichText(text) ? QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
                                           QStringLiteral("</p>")
                                     : text;
}

// Returns one or two lines. When the text does not fit even then, the last line is elided and cut
// reports it.
QStringList SledYieldingLabel::shownLines(double width, int lineRoom, bool* cut) const {
    const QFontMetricsF metrics(font());
    const QString whole = text();
    if (cut != nullptr) {
        *cut = false;
    }
    // Half a pixel of slack absorbs fractional advances.
    if (metrics.horizontalAdvance(whole) <= width + 0.5) {
        return {whole};
    }
    // With room for one line only, the text is cut to one elided line.
    if (lineRoom < 2) {
        if (cut != nullptr) {
            *cut = true;
        }
        return {metrics.elidedText(whole, Qt::ElideRight, width)};
    }
    // The first line breaks after the last word that fits, or inside a word longer than the line.
    QTextLayout layout(whole, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(std::max(1.0, width));
    layout.endLayout();
    // At least one character goes on the first line, so a very narrow width still makes progress.
    // Example: "alpha beta gamma" with room for "alpha beta " gives the lines "alpha beta" and
    // "gamma".
    const int headLength = std::max(1, first.textLength());
    const QString head = whole.left(headLength).trimmed();
    const QString rest = whole.mid(headLength).trimmed();
    const bool fits = metrics.horizontalAdvance(rest) <= width + 0.5;
    if (cut != nullptr) {
        *cut = !fits;
    }
    return {head, fits ? rest : metrics.elidedText(rest, Qt::ElideRight, width)};
}

int SledYieldingLabel::lineRoom() const {
    // As many lines as its height holds: a layout gives it heightForWidth, a hand-placed label what it was given.
    const QFontMetricsF metrics(font());
    const double spare = contentsRect().height() - metrics.height();
    // Example: contents 40 px tall, font height 16, line spacing 18 gives a spare of 24, and 1 +
    // floor(1.33 + 0.01) = 2. The 0.01 absorbs float error at exact fits; the result is clamped to
    // between 1 and mostLines.
    return std::clamp(1 + static_cast<int>(std::floor(spare / metrics.lineSpacing() + 0.01)), 1, mostLines);
}

bool SledYieldingLabel::isElided() const {
    bool cut = false;
    (void)shownLines(contentsRect().width(), lineRoom(), &cut);
    return cut;
}

QSize SledYieldingLabel::minimumSizeHint() const {
    const QFontMetricsF metrics(font());
    // The minimum is one line wide enough for a couple of letters and an ellipsis.
    return QSizeF(metrics.horizontalAdvance(QStringLiteral("Mm…")), metrics.height()).toSize();
}

bool SledYieldingLabel::hasHeightForWidth() const {
    return true;
}

int SledYieldingLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // Measured with the full mostLines of room, so a layout offers the second line whenever the
    // text needs it.
    const auto lines = static_cast<double>(shownLines(width - margins.left() - margins.right(), mostLines).size());
    const QFontMetricsF metrics(font());
    return static_cast<int>(std::ceil(metrics.height() + (lines - 1) * metrics.lineSpacing())) + margins.top() +
           margins.bottom();
}

void SledYieldingLabel::paintEvent(QPaintEvent*) {
    const QRect area = contentsRect();
    bool cut = false;
    const QStringList lines = shownLines(area.width(), lineRoom(), &cut);
    // The tooltip carries the whole text only when something is cut, and it is reset only when it
    // changes.
    const QString tip = cut ? sledPlainToolTip(text()) : QString();
    if (tip != toolTip()) {
        setToolTip(tip);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    const double block = metrics.height() + static_cast<double>(lines.size() - 1) * metrics.lineSpacing();
    // The block of lines is centred vertically and never starts above the top of the contents.
    double top = area.top() + std::max(0.0, (area.height() - block) / 2.0);
    // Uses the label's horizontal alignment, which may already be resolved by
    // sledAlignByLayoutDirection.
    const int horizontal = int(alignment() & Qt::AlignHorizontal_Mask);
    for (const QString& line : lines) {
        painter.drawText(QRectF(area.left(), top, area.width(), metrics.height()),
                         horizontal | Qt::AlignVCenter | Qt::TextSingleLine, line);
        top += metrics.lineSpacing();
    }
}

SledSheetPage sledSheetPage(QWidget* sheet, int margin, int spacing) {
    // The outer layout has no margins, so the ground fills the sheet; the margin and spacing
    // belong to the returned column.
    auto* outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* ground = new VornGroundBackground(VornProductPalette::deepCoral, sheet);
    outer->addWidget(ground);
    auto* column = new QVBoxLayout(ground);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    return {ground, column};
}

SledBusyPage sledBusyPage(QWidget* parent) {
    // Stretches above and below centre the spinner and text; the spinner is left stopped for the
    // caller to start.
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(10);
    column->addStretch(1);
    auto* spinner = new VornSpinner(22, page);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel* text = sledLabel(VornGlassTokens::textSecondary(), vornFont(VornTextStyle::callout), page);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return {page, spinner, text};
}
