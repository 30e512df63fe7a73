/*
 * Turns a VornLanguage into Qt text, layout direction and locale, and builds two language controls
 * on top of that: a combo-box picker and a capsule button that opens a menu. Each control owns its
 * own VornLanguageChoice, which writes the pick to the VornLanguage store and reports it through
 * the owner's OnSelect callback. A control's own language_ changes only through setLanguage, which
 * relabels its entries. showEvent and buildMenu re-read the stored "follow the system" flag first,
 * so a change made elsewhere shows up before the control is seen.
 */
#include "VornLanguageControls.h"

#include "VornGlassTokens.h"
#include "VornLocalizationStore.h"
#include "VornPainting.h"
#include "VornSymbol.h"
#include "VornTypography.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStandardItemModel>
#include <QStylePainter>

#include <algorithm>
#include <cmath>

QString vornQText(std::string_view en, std::string_view tr, VornLanguage language) {
    // vornText receives std::nullopt as its third argument; fromStdString reads the result as
    // UTF-8.
    return QString::fromStdString(vornText(en, tr, std::nullopt, language));
}

Qt::LayoutDirection vornLayoutDirection(VornLanguage language) {
    return language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight;
}

// The code is read with its explicit size, so the string_view needs no terminating null.
QLocale vornLocale(VornLanguage language) { return QLocale(QString::fromUtf8(language.code().data(), qsizetype(language.code().size()))); }

void vornApplyContentLayoutDirection(QWidget* widget, VornLanguage language) {
    // A null widget is ignored, here and in vornApplyLocale.
    if (widget) {
        widget->setLayoutDirection(vornLayoutDirection(language));
    }
}

void vornApplyLocale(QWidget* widget, VornLanguage language) {
    if (widget) {
        widget->setLocale(vornLocale(language));
    }
}

namespace {

QString languageTitle(VornLanguage language) { return vornQText("Language", "Dil", language); }

// Uses the view's explicit length, since a string_view need not end in a null.
QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A row naming a right-to-left language ("العربية (Arabic)") would otherwise take its direction
// from its first letter and show its parts swapped in a left-to-right list.
QString inDirection(const QString& row, Qt::LayoutDirection direction) {
    // The mark follows the control's layout direction, not the direction of the language the row
    // names.
    return (direction == Qt::RightToLeft ? QChar(0x200F) : QChar(0x200E)) + row;
}

// The picker's face: the glass look of the design's buttons with a chevron; the list it opens keeps
// the dark palette.
class GlassComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

    QSize sizeHint() const override {
        // Qt's hint plus 8, and never under 28 tall: a 150x22 hint becomes 158x28.
        const QSize base = QComboBox::sizeHint();
        return QSize(base.width() + 8, std::max(base.height(), 28));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        // Dims the whole face, border, chevron and text, when disabled.
        painter.setOpacity(isEnabled() ? 1.0 : vornDisabledOpacity);
        const QRectF bounds(rect());
        // Corner radius 8; the border turns strong while the combo has focus.
        vornPaintGlassRoundedRect(painter, bounds, 8, VornGlassTokens::surface2(),
                                  hasFocus() ? VornGlassTokens::borderStrong() : VornGlassTokens::borderSubtle());
        const double chevron = 10;
        const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
        // For a 200-wide face left to right, the text spans x 11 to 172 and the chevron 179 to
        // 189. Right to left, the chevron sits at 11 to 21 and the text at 28 to 189.
        const QRectF text = bounds.adjusted(rightToLeft ? 28 : 11, 0, rightToLeft ? -11 : -28, 0);
        const QRectF arrow(rightToLeft ? bounds.left() + 11 : bounds.right() - 11 - chevron,
                           bounds.center().y() - chevron / 2, chevron, chevron);
        VornSymbol::paint(painter, arrow, "chevron.down", VornGlassTokens::textSecondary());
        painter.setFont(font());
        painter.setPen(VornGlassTokens::textPrimary());
        // The elide width is clamped at zero, so a face narrower than its margins draws an empty
        // string.
        const QString shown = QFontMetricsF(font()).elidedText(currentText(), Qt::ElideRight, std::max(0.0, text.width()));
        painter.drawText(text, Qt::AlignVCenter | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft), shown);
    }
};

// Thirty-eight rows are taller than many screens; Fusion would then split the menu into columns.
// This keeps one column that scrolls.
class ScrollingMenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Only this one hint is answered here; every other hint goes to the Fusion base.
        if (hint == SH_Menu_Scrollable) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

// Starts from the stored preference, not from a fixed default.
VornLanguageChoice::VornLanguageChoice() : followingSystem_(VornLanguage::isFollowingSystem()) {}

// Each control has its own choice object, so a pick made through one control reaches the other's
// flag only when this re-reads the store.
void VornLanguageChoice::syncFromDefaults() {
    const bool following = VornLanguage::isFollowingSystem();
    if (following != followingSystem_) {
        followingSystem_ = following;
    }
}

void VornLanguageChoice::followSystem(const OnSelect& onSelect) {
    followingSystem_ = true;
    // onSelect is captured by reference; the lambda reports systemResolved() whenever
    // applyFollowSystem invokes it.
    VornLanguage::applyFollowSystem([&] {
        if (onSelect) {
            onSelect(VornLanguage::systemResolved());
        }
    });
}

void VornLanguageChoice::choose(VornLanguage language, const OnSelect& onSelect) {
    // The store is written before the flag clears and before the report, so the callback already
    // sees isFollowingSystem() as false.
    VornLanguage::setCurrent(language);
    followingSystem_ = false;
    if (onSelect) {
        onSelect(language);
    }
}

VornLanguageSelection VornLanguageChoice::markedEntry(VornLanguage inUse) const {
    // While following the system, the system entry is marked whatever inUse is; otherwise inUse is
    // marked.
    return followingSystem_ ? VornLanguageSelection::system() : VornLanguageSelection::explicitLanguage(inUse);
}

QIcon VornLanguageChoice::markIcon() { return VornSymbol::icon("checkmark", VornGlassTokens::textPrimary(), 14); }

QString VornLanguageChoice::systemLanguageLabel(VornLanguage language) {
    // The words are in `language`, but the name in brackets is the system language's own native
    // name.
    return vornQText("System Language", "Sistem Dili", language) + QStringLiteral(" (") +
           qstring(VornLanguage::systemResolved().nativeName()) + QLatin1Char(')');
}

VornLanguagePicker::VornLanguagePicker(std::optional<QString> title, VornLanguage language, bool showTitle,
                                       VornLanguageChoice::OnSelect onSelect, QWidget* parent)
    : QWidget(parent),
      title_(std::move(title)),
      language_(language),
      showTitle_(showTitle),
      onSelect_(std::move(onSelect)),
      label_(new QLabel(this)),
      combo_(new GlassComboBox(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The 10-point gap separates the title from the combo.
    layout->setSpacing(10);
    label_->setFont(vornFont(VornTextStyle::body));
    QPalette labelColours = label_->palette();
    labelColours.setColor(QPalette::WindowText, VornGlassTokens::textPrimary());
    label_->setPalette(labelColours);
    // A hidden title still serves as the combo's buddy and gives it its accessible name.
    label_->setVisible(showTitle_);
    combo_->setFont(vornFont(12.5));
    combo_->setFocusPolicy(Qt::StrongFocus);
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Past 16 rows the opened list scrolls.
    combo_->setMaxVisibleItems(16);
    // With a title, the combo takes the remaining width. Without one, it sits centred between two
    // stretches, 190 to 260 wide.
    if (showTitle_) {
        layout->addWidget(label_);
        layout->addWidget(combo_, 1);
    } else {
        combo_->setMinimumWidth(190);
        combo_->setMaximumWidth(260);
        layout->addStretch(1);
        layout->addWidget(combo_);
        layout->addStretch(1);
    }
    label_->setBuddy(combo_);
    // The items are filled before the activation handler is connected.
    retranslate();
    // Item data is -1 for the system entry and the language's index in allCases() for the rest;
    // the separator carries none. Activating row 2 gives data 0, which means allCases()[0].
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        const QVariant data = combo_->itemData(index);
        if (!data.isValid()) {
            return;
        }
        const int code = data.toInt();
        // Data at or past caseCount is ignored.
        if (code < 0) {
            select(VornLanguageSelection::system());
        } else if (std::size_t(code) < VornLanguage::caseCount) {
            select(VornLanguageSelection::explicitLanguage(VornLanguage::allCases()[std::size_t(code)]));
        }
    });
}

QString VornLanguagePicker::title() const { return title_ ? *title_ : languageTitle(language_); }

void VornLanguagePicker::setLanguage(VornLanguage language) {
    // With the same language only the index is refreshed, because the following flag may have
    // changed without the language changing.
    if (language_ != language) {
        language_ = language;
        retranslate();
    } else {
        syncCurrentIndex();
    }
}

VornLanguageSelection VornLanguagePicker::selection() const {
    return choice_.isFollowingSystem() ? VornLanguageSelection::system()
                                       : VornLanguageSelection::explicitLanguage(language_);
}

// language_ is not changed here; the index is re-derived from the choice flag and the current
// language_.
void VornLanguagePicker::select(const VornLanguageSelection& selection) {
    if (selection.isSystem()) {
        choice_.followSystem(onSelect_);
    } else {
        choice_.choose(*selection.language(), onSelect_);
    }
    syncCurrentIndex();
}

void VornLanguagePicker::showEvent(QShowEvent* event) {
    // Re-reads the store before the base show, so the first paint already marks the right row.
    choice_.syncFromDefaults();
    syncCurrentIndex();
    QWidget::showEvent(event);
}

void VornLanguagePicker::retranslate() {
    // The title is shown and also used as the combo's accessible name.
    label_->setText(title());
    combo_->setAccessibleName(title());
    // Blocks the combo's signals while clear and addItem shuffle the current index.
    const QSignalBlocker blocker(combo_);
    combo_->clear();
    // Rows: 0 is the system entry, 1 the separator, 2 onward the languages in allCases() order.
    combo_->addItem(VornLanguageChoice::systemLanguageLabel(language_), -1);
    combo_->insertSeparator(1);
    const auto& all = VornLanguage::allCases();
    for (std::size_t i = 0; i < all.size(); ++i) {
        combo_->addItem(inDirection(QString::fromStdString(all[i].displayName()), layoutDirection()), int(i));
    }
    syncCurrentIndex();
}

void VornLanguagePicker::syncCurrentIndex() {
    const QSignalBlocker blocker(combo_);
    // Following the system always selects row 0.
    if (choice_.isFollowingSystem()) {
        combo_->setCurrentIndex(0);
        return;
    }
    const auto& all = VornLanguage::allCases();
    const auto found = std::find(all.begin(), all.end(), language_);
    // The language's position is looked up by item data, not by row. A language not found in
    // allCases() gives data no row carries, so findData returns -1 and no row is current.
    combo_->setCurrentIndex(combo_->findData(int(found - all.begin())));
}

namespace {

QFont badgeFont() { return vornFont(11, QFont::DemiBold, VornFontDesign::rounded); }
constexpr double badgeHorizontalPadding = 8;
constexpr double badgeVerticalPadding = 4;
constexpr double badgeSpacing = 4;

// 1.5 cap heights rounded up; a cap height of 8 gives a 12-point globe.
double globeSide() { return std::ceil(QFontMetricsF(badgeFont()).capHeight() * 1.5); }

}  // namespace

VornLanguageMenuButton::VornLanguageMenuButton(VornLanguage language, VornLanguageChoice::OnSelect onSelect,
                                               QWidget* parent)
    : QAbstractButton(parent), language_(language), onSelect_(std::move(onSelect)) {
    setCursor(Qt::PointingHandCursor);
    // Only Tab gives the button focus; clicking does not.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    retranslate();
    // Each click builds a fresh menu. It opens 4 points below the button's leading bottom corner:
    // the left corner left to right, the right corner right to left.
    connect(this, &QAbstractButton::clicked, this, [this] {
        QMenu* menu = buildMenu();
        const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
        const QPoint anchor = rightToLeft ? rect().bottomRight() : rect().bottomLeft();
        menu->popup(mapToGlobal(anchor + QPoint(0, 4)));
    });
}

void VornLanguageMenuButton::setLanguage(VornLanguage language) {
    if (language_ != language) {
        language_ = language;
        retranslate();
        // The short code's width can change with the language, so the size hint is refreshed.
        updateGeometry();
        update();
    }
}

void VornLanguageMenuButton::retranslate() {
    setToolTip(languageTitle(language_));
    setAccessibleName(languageTitle(language_) + QStringLiteral(": ") + qstring(language_.nativeName()));
}

QString VornLanguageMenuButton::shortCode() const { return QString::fromStdString(language_.shortCode()); }

QMenu* VornLanguageMenuButton::buildMenu() {
    // The flag is re-read so the checkmark reflects the store, not just this button's last pick.
    choice_.syncFromDefaults();
    if (menu_) {
        // deleteLater defers deletion of the previous menu to the event loop; menu_, a QPointer,
        // becomes null once it is gone.
        menu_->deleteLater();
    }
    menu_ = new QMenu(this);
    auto* style = new ScrollingMenuStyle(QStringLiteral("Fusion"));
    // The style is parented to the menu so it is destroyed along with it.
    style->setParent(menu_);
    menu_->setStyle(style);
    menu_->setLayoutDirection(layoutDirection());
    const QIcon check = VornLanguageChoice::markIcon();
    // The marked entry is computed once per build.
    const VornLanguageSelection marked = choice_.markedEntry(language_);
    QAction* system = menu_->addAction(VornLanguageChoice::systemLanguageLabel(language_));
    if (marked.isSystem()) {
        system->setIcon(check);
    }
    connect(system, &QAction::triggered, this, [this] {
        choice_.followSystem(onSelect_);
        update();
    });
    menu_->addSeparator();
    for (const VornLanguage language : VornLanguage::allCases()) {
        QAction* action =
            menu_->addAction(inDirection(QString::fromStdString(language.displayName()), layoutDirection()));
        // For the system mark, marked.language() is empty and matches no language.
        if (marked.language() == language) {
            action->setIcon(check);
        }
        // Each action captures its own copy of the language.
        connect(action, &QAction::triggered, this, [this, language] {
            choice_.choose(language, onSelect_);
            update();
        });
    }
    return menu_;
}

QMenu* VornLanguageMenuButton::menu() const { return menu_; }

QSize VornLanguageMenuButton::sizeHint() const {
    const QFontMetricsF metrics(badgeFont());
    // Padding on both sides, the globe, the gap, then the code: with a 12-point globe and a
    // 20-point "EN", the width is 16 + 12 + 4 + 20 = 52.
    const double width = 2 * badgeHorizontalPadding + globeSide() + badgeSpacing + metrics.horizontalAdvance(shortCode());
    const double height = 2 * badgeVerticalPadding + std::max(metrics.height(), globeSide());
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void VornLanguageMenuButton::showEvent(QShowEvent* event) {
    choice_.syncFromDefaults();
    QAbstractButton::showEvent(event);
}

void VornLanguageMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // The pressed factor multiplies the disabled one: a pressed, disabled button draws at 0.4 ×
    // 0.78 = 0.312.
    painter.setOpacity((isEnabled() ? 1.0 : vornDisabledOpacity) * (isDown() ? 0.78 : 1.0));
    const QRectF bounds(rect());
    vornPaintGlassCapsule(painter, bounds, VornGlassTokens::surface2(), VornGlassTokens::borderSubtle());
    if (hasFocus()) {
        // A radius of -1 asks for a capsule ring.
        vornPaintFocusRing(painter, bounds, -1);
    }

    const QFont font = badgeFont();
    const QFontMetricsF metrics(font);
    const QRectF content = bounds.adjusted(badgeHorizontalPadding, 0, -badgeHorizontalPadding, 0);
    const double side = globeSide();
    // Take a 60-wide button (content 8 to 52), a 12-point globe and a 20-wide code. Room is 28,
    // the total is 36, and start is 8 + (44 − 36) / 2 = 12.
    const double room = std::max(0.0, content.width() - side - badgeSpacing);
    const QString code = metrics.elidedText(shortCode(), Qt::ElideRight, room);
    const double codeWidth = std::min(room, metrics.horizontalAdvance(code));
    const double total = side + badgeSpacing + codeWidth;
    const double start = content.left() + std::max(0.0, (content.width() - total) / 2);
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    // Right to left, positions mirror within the content: the globe goes to 8 + 52 − 12 − 12 = 36,
    // and the code to 8 + 52 − 28 − 20 = 12.
    const double globeX = rightToLeft ? content.left() + content.right() - start - side : start;
    const double codeStart = start + side + badgeSpacing;
    const double codeX = rightToLeft ? content.left() + content.right() - codeStart - codeWidth : codeStart;
    // The clip keeps the globe and code out of the side padding when the button is narrower than
    // its hint.
    painter.setClipRect(content);
    VornSymbol::paint(painter, QRectF(globeX, bounds.center().y() - side / 2, side, side), "globe",
                      VornGlassTokens::textPrimary());
    painter.setFont(font);
    painter.setPen(VornGlassTokens::textPrimary());
    painter.drawText(QRectF(codeX, bounds.top(), codeWidth + 1, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     code);
}
