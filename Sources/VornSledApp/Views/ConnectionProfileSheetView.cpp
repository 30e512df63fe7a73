/*
 * A modal dialog for creating or editing a connection profile of one of four kinds: SFTP, AWS S3,
 * Cloudflare R2 or S3-compatible storage. Every value lives in `form_`, a ProfileFormState. Each
 * input writes into it as the user types, and syncFromForm pushes it back out: it sets which rows
 * are visible, which kind and auth segment are selected, the secret fields, the buttons' states
 * and the feedback row. Loading the stored secret, testing and saving go through the view model
 * asynchronously, and their callbacks hold a QPointer so a result that arrives after the sheet
 * closed is dropped. retranslate sets every text and the layout direction, then resyncs;
 * buildLayout must run before either because both use the widget pointers it fills.
 */
#include "ConnectionProfileSheetView.h"

#include "SledChrome.h"
#include "VornBrandMark.h"
#include "VornButtons.h"
#include "VornGlassInputField.h"
#include "VornGlassTokens.h"
#include "VornLanguageControls.h"
#include "VornMessageText.h"
#include "VornPainting.h"
#include "VornPalette.h"
#include "VornSegmentedControl.h"
#include "VornSpinner.h"
#include "VornSymbol.h"
#include "VornTypography.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The kinds in the order of their buttons. kindButton indexes kindButtons_ by the enum's numeric
// value, so it finds the right button only while this order matches those values.
constexpr std::array<ConnectionProtocolKind, 4> allKinds{ConnectionProtocolKind::sftp, ConnectionProtocolKind::awsS3,
                                                         ConnectionProtocolKind::cloudflareR2,
                                                         ConnectionProtocolKind::s3Compatible};
// The segments in the order the picker shows them.
constexpr std::array<SFTPAuthMethod, 3> authSegments{SFTPAuthMethod::sshKey, SFTPAuthMethod::sshAgent,
                                                     SFTPAuthMethod::password};

// Reads the std::string as UTF-8.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A field's caption. The font's ascent leaves no room for the marks over capitals ("Özel"), so
// the label keeps that room above its letters.
QLabel* fieldLabel(QWidget* parent) {
    QLabel* label = sledLabel(VornGlassTokens::textSecondary(), vornFont(VornTextStyle::caption, QFont::DemiBold), parent);
    const QFontMetricsF metrics(label->font());
    // tightBoundingRect's top is negative above the baseline, so its negation is the marks'
    // height, and subtracting the ascent leaves how far they rise past it: an ascent of 10 and a
    // top of -12.3 give 2.3.
    const double above = -metrics.tightBoundingRect(QStringLiteral("ÖÂİ")).top() - metrics.ascent();
    // A negative overflow, where the marks fit inside the ascent, becomes no margin; 2.3 rounds up
    // to a 3-pixel top margin.
    label->setContentsMargins(0, std::max(0, int(std::ceil(above))), 0, 0);
    return label;
}

}  // namespace

// --- Kind button -----------------------------------------------------------------------------------

SledKindButton::SledKindButton(ConnectionProtocolKind kind, const QColor& accent, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), accent_(accent) {
    setFont(vornFont(VornTextStyle::caption, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    // Expanding width lets the four kind buttons share the row equally, each with stretch 1.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Repaints only on a real change; syncFromForm calls this for every button on every sync.
void SledKindButton::setSelected(bool selected) {
    if (selected != selected_) {
        selected_ = selected;
        update();
    }
}

QSize SledKindButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Symbol 14, gap 5, text, then 20 of padding; height is the larger of symbol and font line
    // plus 16. A 60-wide label with a 15-high font gives 99 by 31.
    return QSizeF(14 + 5 + metrics.horizontalAdvance(text()) + 20, std::max(14.0, metrics.height()) + 16).toSize();
}

QSize SledKindButton::minimumSizeHint() const {
    // A width of 40 lets the row shrink below the label's width; paintEvent then elides the text
    // instead of clipping it.
    return QSize(40, sizeHint().height());
}

void SledKindButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A half-pixel inset keeps the antialiased border stroke inside the widget's rectangle.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Selected: the raised surface with an accent border; otherwise the base surface with a subtle
    // border.
    vornPaintGlassRoundedRect(painter, bounds, 8, selected_ ? VornGlassTokens::surface3() : VornGlassTokens::surface1(),
                              selected_ ? accent_ : VornGlassTokens::borderSubtle());
    const QFontMetricsF metrics(font());
    const double symbol = 14;
    // The label gets what is left after the symbol, its 5-pixel gap and 12 pixels of margin, and
    // is elided at the end if longer.
    const QString label = metrics.elidedText(text(), Qt::ElideRight, width() - symbol - 5 - 12);
    const double content = symbol + 5 + metrics.horizontalAdvance(label);
    // Centres symbol and label as one group. At a width of 100 with a 50-wide label, content is 69
    // and x is 15.5.
    const double x = (width() - content) / 2;
    VornSymbol::paint(painter, QRectF(x, (height() - symbol) / 2, symbol, symbol), symbolName(kind_),
                      VornGlassTokens::textPrimary());
    painter.setPen(VornGlassTokens::textPrimary());
    painter.drawText(QRectF(x + symbol + 5, 0, content - symbol - 5 + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    // The focus ring is painted last, over the border, for keyboard users.
    if (hasFocus()) {
        vornPaintFocusRing(painter, QRectF(rect()), 8);
    }
}

// --- Sheet -----------------------------------------------------------------------------------------

ConnectionProfileSheetView::ConnectionProfileSheetView(SledViewModel& viewModel,
                                                       const std::optional<ConnectionProfile>& existingProfile,
                                                       QWidget* parent)
    : QDialog(parent), model_(viewModel), form_(existingProfile), accent_(accentColor(VornProductPalette::deepCoral)) {
    setObjectName(QStringLiteral("connectionProfileSheet"));
    // Window-modal: it blocks only the window that opened it.
    setWindowModality(Qt::WindowModal);
    setFixedSize(600, 550);
    // Builds every widget first; retranslate and syncFromForm dereference the pointers this fills.
    buildLayout();
    connect(&model_, &SledViewModel::languageChanged, this, &ConnectionProfileSheetView::retranslate);
    // A profile list change can remove the stored profile, which hides Delete (see storedProfile).
    connect(&model_, &SledViewModel::profilesChanged, this, &ConnectionProfileSheetView::syncFromForm);
    retranslate();
    syncFromForm();
    // Only an edited profile has a stored secret to fetch; a new one starts with whatever the form
    // holds.
    if (form_.isEditing) {
        QPointer<ConnectionProfileSheetView> sheet(this);
        // The lookup may answer after the sheet is gone; the guarded pointer is then null and the
        // answer is dropped.
        model_.loadProfileSecret(form_.profileID, [sheet](const SledSecretLookup& lookup) {
            if (!sheet) {
                return;
            }
            sheet->form_.applySecretLookup(lookup);
            sheet->syncFromForm();
        });
    }
}

// Builds one caption-and-input pair bound to a ProfileFormState string through the member pointer
// `text`. The input starts from the form's value and writes back on each user edit.
QWidget* ConnectionProfileSheetView::labeledField(const char* key, QLabel** label, const char* placeholder,
                                                  std::string ProfileFormState::*text, bool monospaced) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    *label = fieldLabel(box);
    // Placed by the layout on the leading side: a label spanning the row would align its text by
    // the text's own direction, so an English label would stay on the left in Arabic.
    column->addWidget(*label, 0, Qt::AlignLeading);
    auto* field = new VornGlassInputField(box, 8, 10, 7);
    // The object name is the key that field() looks the input up by, so keys must be unique on the
    // sheet.
    field->setObjectName(QString::fromUtf8(key));
    field->setFont(vornFont(12.5, QFont::Normal, monospaced ? VornFontDesign::monospaced : VornFontDesign::standard));
    field->setPlaceholderText(QString::fromUtf8(placeholder));
    field->setText(q(form_.*text));
    // textEdited fires only for the user's typing, not for setText, so syncFromForm's own updates
    // never mark the form edited.
    connect(field, &QLineEdit::textEdited, this, [this, text](const QString& value) {
        form_.*text = value.toStdString();
        edited_ = true;
        // save_ is created later in buildLayout; this runs only after the sheet is built, when a
        // user edits.
        save_->setEnabled(form_.canSave() && !saving_);
    });
    column->addWidget(field);
    return box;
}

void ConnectionProfileSheetView::buildLayout() {
    // sledSheetPage gives the background widget that parents everything and the column the
    // sections stack into.
    const auto [ground, column] = sledSheetPage(this, 20, 14);

    auto* header = new QHBoxLayout();
    header->addWidget(new VornBrandMark(22, VornBrandMarkStyle::currentApp(), ground));
    title_ = sledLabel(VornGlassTokens::textPrimary(), vornFont(16, QFont::Bold, VornFontDesign::rounded), ground);
    // Beside the brand mark in either direction (see labeledField).
    header->addWidget(title_, 1, Qt::AlignLeading);
    close_ = new VornGlassButton(QString(), false, ground);
    close_->setSymbol("xmark");
    connect(close_, &QAbstractButton::clicked, this, &QDialog::reject);
    header->addWidget(close_);
    column->addLayout(header);

    auto* kinds = new QHBoxLayout();
    kinds->setSpacing(6);
    for (std::size_t index = 0; index < allKinds.size(); ++index) {
        auto* button = new SledKindButton(allKinds[index], accent_, ground);
        // Each button captures its own kind by value.
        connect(button, &QAbstractButton::clicked, this, [this, kind = allKinds[index]] { chooseKind(kind); });
        kindButtons_[index] = button;
        kinds->addWidget(button, 1);
    }
    column->addLayout(kinds);

    auto* scroll = new QScrollArea(ground);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    vornMakeTransparent(scroll);
    auto* fields = new QWidget(scroll);
    fieldColumn_ = new QVBoxLayout(fields);
    fieldColumn_->setSpacing(10);
    fieldColumn_->addWidget(labeledField("name", &nameLabel_, "Production R2 / Web Server", &ProfileFormState::name));

    // The SFTP rows sit in one widget so syncFromForm can show or hide them together.
    sftpFields_ = new QWidget(fields);
    auto* sftp = new QVBoxLayout(sftpFields_);
    sftp->setContentsMargins(0, 0, 0, 0);
    sftp->setSpacing(10);
    auto* hostRow = new QHBoxLayout();
    hostRow->setSpacing(10);
    hostRow->addWidget(labeledField("host", &hostLabel_, "server.example.com", &ProfileFormState::host), 1);
    QWidget* port = labeledField("port", &portLabel_, "22", &ProfileFormState::portString);
    port->setFixedWidth(90);
    hostRow->addWidget(port);
    sftp->addLayout(hostRow);
    sftp->addWidget(labeledField("username", &userLabel_, "ubuntu", &ProfileFormState::username));
    authLabel_ = fieldLabel(sftpFields_);
    sftp->addWidget(authLabel_, 0, Qt::AlignLeading);
    authPicker_ = new VornSegmentedControl(sftpFields_);
    // The third title is left empty here; retranslate fills it in the user's language. The order
    // matches authSegments.
    authPicker_->setSegments({{QStringLiteral("SSH Key"), {}}, {QStringLiteral("SSH Agent"), {}}, {QString(), {}}});
    connect(authPicker_, &VornSegmentedControl::currentIndexChanged, this, [this](int index) {
        // Ignores any index outside the three segments, such as -1 for no selection.
        if (index >= 0 && index < static_cast<int>(authSegments.size())) {
            form_.sftpAuthMethod = authSegments[static_cast<std::size_t>(index)];
            edited_ = true;
            // A resync shows the key row or the password row for the chosen method.
            syncFromForm();
        }
    });
    sftp->addWidget(authPicker_);
    keyRow_ = new QWidget(sftpFields_);
    auto* keyLayout = new QHBoxLayout(keyRow_);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->setSpacing(8);
    keyLayout->addWidget(labeledField("privateKeyPath", &keyLabel_, "~/.ssh/id_ed25519", &ProfileFormState::privateKeyPath), 1);
    browse_ = new VornGlassButton(QString(), false, keyRow_);
    connect(browse_, &QAbstractButton::clicked, this, &ConnectionProfileSheetView::browseForKey);
    // Aligned to the bottom so the button lines up with the input, not with its caption.
    keyLayout->addWidget(browse_, 0, Qt::AlignBottom);
    sftp->addWidget(keyRow_);
    passwordRow_ = labeledField("sshPassword", &passwordLabel_, "", &ProfileFormState::secretInput);
    // The box holds one input, so findChild finds the password field.
    passwordField_ = passwordRow_->findChild<VornGlassInputField*>();
    sftp->addWidget(passwordRow_);
    fieldColumn_->addWidget(sftpFields_);

    storageFields_ = new QWidget(fields);
    auto* storage = new QVBoxLayout(storageFields_);
    storage->setContentsMargins(0, 0, 0, 0);
    storage->setSpacing(10);
    // Shown only for Cloudflare R2 (see syncFromForm).
    accountRow_ = labeledField("cloudflareAccountID", &accountLabel_, "32-char account ID", &ProfileFormState::cloudflareAccountID);
    storage->addWidget(accountRow_);
    endpointRow_ = labeledField("endpointURL", &endpointLabel_, "https://s3.eu-central-1.amazonaws.com",
                                &ProfileFormState::endpointURL);
    storage->addWidget(endpointRow_);
    auto* bucketRow = new QHBoxLayout();
    bucketRow->setSpacing(10);
    bucketRow->addWidget(labeledField("bucket", &bucketLabel_, "my-assets-bucket", &ProfileFormState::bucket), 1);
    QWidget* region = labeledField("region", &regionLabel_, "auto", &ProfileFormState::region);
    region->setFixedWidth(140);
    bucketRow->addWidget(region);
    storage->addLayout(bucketRow);
    storage->addWidget(labeledField("accessKeyID", &accessKeyLabel_, "AKIA\u2026 / R2 Access Key", &ProfileFormState::accessKeyID));
    QWidget* secretBox = labeledField("secretAccessKey", &secretLabel_, "", &ProfileFormState::secretInput);
    secretField_ = secretBox->findChild<VornGlassInputField*>();
    storage->addWidget(secretBox);
    pathStyle_ = new QCheckBox(storageFields_);
    pathStyle_->setFont(vornFont(VornTextStyle::caption));
    QPalette palette = pathStyle_->palette();
    palette.setColor(QPalette::WindowText, VornGlassTokens::textPrimary());
    palette.setColor(QPalette::Base, QColor(0x2A, 0x20, 0x2C));
    palette.setColor(QPalette::Text, accent_);
    pathStyle_->setPalette(palette);
    // syncFromForm's setChecked can also emit toggled; the comparison keeps such a resync from
    // counting as an edit.
    connect(pathStyle_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != form_.usePathStyle) {
            form_.usePathStyle = on;
            edited_ = true;
        }
    });
    storage->addWidget(pathStyle_);
    fieldColumn_->addWidget(storageFields_);
    fieldColumn_->addWidget(labeledField("initialRemotePath", &pathLabel_, "/", &ProfileFormState::initialRemotePath));
    fieldColumn_->addStretch(1);
    // Set after the fields are filled so the scroll area sizes to the full column.
    scroll->setWidget(fields);
    column->addWidget(scroll, 1);

    // One secret serves every kind: both secret fields show the same text.
    for (VornGlassInputField* secret : {passwordField_, secretField_}) {
        secret->setEchoMode(QLineEdit::Password);
        // Both fields are also bound to secretInput through labeledField, so the form already
        // holds the value. This copies it to the other field; setText emits no textEdited, so the
        // mirror cannot loop.
        connect(secret, &QLineEdit::textEdited, this, [this, secret](const QString& value) {
            // Once set, syncFromForm stops overwriting what the user typed with the form's secret.
            form_.secretEdited = true;
            VornGlassInputField* other = secret == passwordField_ ? secretField_ : passwordField_;
            other->setText(value);
        });
    }

    feedbackRow_ = new QWidget(ground);
    auto* feedback = new QHBoxLayout(feedbackRow_);
    feedback->setContentsMargins(0, 0, 0, 0);
    feedback->setSpacing(6);
    feedbackIcon_ = new QLabel(feedbackRow_);
    feedback->addWidget(feedbackIcon_, 0, Qt::AlignTop);
    // A server's reply can be long (an S3 error body, an ssh diagnostic): it is shown whole, a few
    // lines at a time, and can be copied.
    feedbackText_ = new VornMessageText(vornFont(VornTextStyle::caption), VornGlassTokens::textPrimary(), 5, feedbackRow_);
    feedback->addWidget(feedbackText_, 1);
    column->addWidget(feedbackRow_);

    auto* buttons = new QHBoxLayout();
    test_ = new VornGlassButton(QString(), false, ground);
    test_->setSymbol("bolt.shield");
    connect(test_, &QAbstractButton::clicked, this, &ConnectionProfileSheetView::runConnectionTest);
    // The spinner sits in the middle of the button whatever size the layout gives it.
    testSpinner_ = new VornSpinner(14, test_);
    testSpinner_->setColor(VornGlassTokens::textPrimary());
    auto* spinnerPlace = new QHBoxLayout(test_);
    spinnerPlace->setContentsMargins(0, 0, 0, 0);
    spinnerPlace->addWidget(testSpinner_, 0, Qt::AlignCenter);
    // Hidden until a test runs; syncFeedback shows and hides it.
    testSpinner_->hide();
    buttons->addWidget(test_);
    delete_ = new VornGlassButton(QString(), false, ground);
    delete_->setSymbol("trash");
    // Delete's visibility is decided in syncFromForm, not here.
    connect(delete_, &QAbstractButton::clicked, this, &ConnectionProfileSheetView::deleteStoredProfile);
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    cancel_ = new VornGlassButton(QString(), false, ground);
    connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_);
    save_ = new VornPrimaryButton(QString(), ground);
    connect(save_, &QAbstractButton::clicked, this, &ConnectionProfileSheetView::save);
    buttons->addWidget(save_);
    column->addLayout(buttons);
}

// Works only while allKinds lists the kinds in their enum order.
SledKindButton* ConnectionProfileSheetView::kindButton(ConnectionProtocolKind kind) const {
    return kindButtons_[static_cast<std::size_t>(kind)];
}

VornGlassInputField* ConnectionProfileSheetView::field(const char* name) const {
    // Returns the first input with that object name, or null if there is none.
    return findChild<VornGlassInputField*>(QString::fromUtf8(name));
}

QAbstractButton* ConnectionProfileSheetView::browseButton() const {
    return browse_;
}

void ConnectionProfileSheetView::retranslate() {
    const VornLanguage language = model_.language();
    // Chooses the English or Turkish text for the current language.
    auto t = [language](const char* en, const char* tr) { return vornQText(en, tr, language); };
    // The title depends on whether an existing profile is being edited.
    title_->setText(form_.isEditing ? t("Edit Server Connection", "Sunucu Bağlantısını Düzenle")
                                    : t("New SFTP / AWS S3 / Cloudflare R2 Connection",
                                        "Yeni SFTP / AWS S3 / Cloudflare R2 Bağlantısı"));
    setWindowTitle(title_->text());
    close_->setAccessibleName(t("Close", "Kapat"));
    for (SledKindButton* button : kindButtons_) {
        // Kind labels come from the kind itself, not from this sheet's texts.
        button->setText(q(label(button->kind(), language)));
    }
    nameLabel_->setText(t("Connection Name", "Bağlantı Adı"));
    pathLabel_->setText(t("Initial Path", "Başlangıç Klasörü"));
    hostLabel_->setText(t("Host / IP", "Sunucu / IP"));
    portLabel_->setText(t("Port", "Port"));
    userLabel_->setText(t("Username", "Kullanıcı Adı"));
    authLabel_->setText(t("Auth Method", "Doğrulama"));
    authPicker_->setTitles({QStringLiteral("SSH Key"), QStringLiteral("SSH Agent"),
                            t("Password (Keyring)", "Parola (Anahtarlık)")});
    keyLabel_->setText(t("Private Key Path", "Özel Anahtar Yolu"));
    browse_->setLabel(t("Browse\u2026", "Seç\u2026"));
    passwordLabel_->setText(t("SSH Password (Stored in the system keyring)", "SSH Parolası (sistem anahtarlığında saklanır)"));
    // Left the same in both languages.
    accountLabel_->setText(QStringLiteral("Cloudflare Account ID"));
    bucketLabel_->setText(t("Bucket Name", "Bucket Adı"));
    regionLabel_->setText(t("Region", "Bölge"));
    accessKeyLabel_->setText(QStringLiteral("Access Key ID"));
    secretLabel_->setText(t("Secret Access Key (Stored exclusively in the system keyring)",
                            "Secret Access Key (Yalnızca sistem anahtarlığında saklanır)"));
    // A button reads '&' as a shortcut marker, so the text is escaped and "R2 & MinIO" shows as
    // written.
    pathStyle_->setText(vornEscapeMnemonic(t("Use Path-Style Bucket URLs (recommended for R2 & MinIO)",
                                             "Path-Style Bucket URL kullan (R2 ve MinIO için önerilir)")));
    // While a test runs, the syncFromForm below clears this label again through syncFeedback.
    test_->setLabel(t("Test Connection", "Bağlantıyı Test Et"));
    delete_->setLabel(t("Delete", "Sil"));
    cancel_->setLabel(t("Cancel", "İptal"));
    save_->setLabel(t("Save to Keyring", "Anahtarlığa Kaydet"));
    vornApplyContentLayoutDirection(this, language);
    // Margins and a text's alignment do not turn with the direction on their own: the fields keep
    // clear of the scroll bar on whichever side it stands, and the test's message starts beside
    // its symbol whatever the direction of its words.
    const bool rightToLeft = language.isRTL();
    // Leaves 4 pixels on the side where the scroll bar stands, the right in left-to-right and the
    // left in right-to-left.
    fieldColumn_->setContentsMargins(rightToLeft ? 4 : 0, 0, rightToLeft ? 0 : 4, 0);
    feedbackText_->setTextAlignment(Qt::AlignAbsolute | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    // The endpoint caption and the secret placeholder are language-dependent and set only during a
    // sync.
    syncFromForm();
}

// Pushes the whole form state into the widgets. It can run any number of times and skips setting
// text that already matches.
void ConnectionProfileSheetView::syncFromForm() {
    const VornLanguage language = model_.language();
    for (SledKindButton* button : kindButtons_) {
        button->setSelected(button->kind() == form_.kind);
    }
    const bool sftp = form_.kind == ConnectionProtocolKind::sftp;
    // Only one of the SFTP and storage groups is shown at a time.
    sftpFields_->setVisible(sftp);
    storageFields_->setVisible(!sftp);
    const auto segment = std::find(authSegments.begin(), authSegments.end(), form_.sftpAuthMethod);
    authPicker_->setCurrentIndex(static_cast<int>(segment - authSegments.begin()));
    keyRow_->setVisible(form_.sftpAuthMethod == SFTPAuthMethod::sshKey);
    passwordRow_->setVisible(form_.sftpAuthMethod == SFTPAuthMethod::password);
    accountRow_->setVisible(form_.kind == ConnectionProtocolKind::cloudflareR2);
    // R2 needs no endpoint field; AWS may leave it blank, and S3-compatible storage must name one.
    endpointRow_->setVisible(form_.kind == ConnectionProtocolKind::awsS3 || form_.kind == ConnectionProtocolKind::s3Compatible);
    endpointLabel_->setText(form_.kind == ConnectionProtocolKind::awsS3
                                ? vornQText("Custom Endpoint (Optional for AWS)", "Özel Endpoint (AWS için boş bırakılabilir)",
                                            language)
                                : QStringLiteral("Endpoint URL"));
    // R2 takes "auto" as its region, while AWS-style services use a named region.
    field("region")->setPlaceholderText(form_.kind == ConnectionProtocolKind::cloudflareR2 ? QStringLiteral("auto")
                                                                                          : QStringLiteral("us-east-1"));
    // The fields the kind switch may change.
    if (field("region")->text() != q(form_.region)) {
        field("region")->setText(q(form_.region));
    }
    if (field("privateKeyPath")->text() != q(form_.privateKeyPath)) {
        field("privateKeyPath")->setText(q(form_.privateKeyPath));
    }
    // setChecked emits toggled only when the state changes, and the handler ignores a matching
    // value.
    pathStyle_->setChecked(form_.usePathStyle);
    // A secret the keyring could not give is kept as it is unless the user types a new one.
    const QString secretPlaceholder =
        form_.secretIsKept() && form_.secretLookup
            ? vornQText("Kept: the stored secret could not be read and stays as it is",
                        "Korunuyor: kayıtlı gizli bilgi okunamadı, olduğu gibi kalır", language)
            : QString::fromUtf8("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
    for (VornGlassInputField* secret : {passwordField_, secretField_}) {
        secret->setPlaceholderText(secretPlaceholder);
        // Text the user has typed is never replaced; before that, the fields follow the form, such
        // as a secret the lookup filled in.
        if (!form_.secretEdited && secret->text() != q(form_.secretInput)) {
            secret->setText(q(form_.secretInput));
        }
    }
    // Delete appears only while editing and while the profile is still in the model's list.
    delete_->setVisible(form_.isEditing && storedProfile() != nullptr);
    save_->setEnabled(form_.canSave() && !saving_);
    // The test button stays disabled until the running test answers.
    test_->setEnabled(!form_.isTesting);
    syncFeedback();
}

void ConnectionProfileSheetView::syncFeedback() {
    // The row is hidden until a test or a failed save has something to say.
    feedbackRow_->setVisible(form_.testFeedback.has_value());
    if (form_.testFeedback) {
        feedbackIcon_->setPixmap(QPixmap::fromImage(
            VornSymbol::image(form_.testSucceeded ? "checkmark.circle.fill" : "exclamationmark.triangle.fill", 14,
                              form_.testSucceeded ? VornGlassTokens::success() : VornGlassTokens::danger())));
        // The text is shown whole, failure or success.
        feedbackText_->setText(q(*form_.testFeedback));
    }
    if (form_.isTesting) {
        // The button keeps the size its label gave it, so the row does not jump while a test runs.
        if (!test_->label().isEmpty()) {
            // Taken only while the label is still set; later calls during the same test find it
            // empty and keep the first size.
            test_->setMinimumSize(test_->sizeHint());
        }
        test_->setLabel(QString());
        test_->setSymbol({});
        testSpinner_->show();
        testSpinner_->start();
    } else {
        testSpinner_->hide();
        testSpinner_->stop();
        // Dropping the minimum lets the button resize to its restored label.
        test_->setMinimumSize(0, 0);
        test_->setSymbol("bolt.shield");
        test_->setLabel(vornQText("Test Connection", "Bağlantıyı Test Et", model_.language()));
    }
}

void ConnectionProfileSheetView::chooseKind(ConnectionProtocolKind kind) {
    // The form's own kind switch can change the region and key path, which the next sync writes
    // back.
    form_.chooseKind(kind);
    edited_ = true;
    syncFromForm();
}

void ConnectionProfileSheetView::browseForKey() {
    // Starts in the home folder's .ssh directory, where keys usually are.
    const QString folder = QDir::home().filePath(QStringLiteral(".ssh"));
    QFileDialog dialog(this, browse_->label(), folder);
    // Hidden entries are listed so dot-named keys and folders can be picked.
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        // encodeName gives the path in the local file-name encoding; its bytes are copied with an
        // explicit length.
        const QByteArray path = QFile::encodeName(dialog.selectedFiles().front());
        form_.privateKeyPath = std::string(path.constData(), static_cast<std::size_t>(path.size()));
        edited_ = true;
        syncFromForm();
    }
}

// A linear search by the form's profile ID; null when the profile is new or has since been
// removed.
const ConnectionProfile* ConnectionProfileSheetView::storedProfile() const {
    for (const ConnectionProfile& profile : model_.profiles()) {
        if (profile.id == form_.profileID) {
            return &profile;
        }
    }
    return nullptr;
}

void ConnectionProfileSheetView::runConnectionTest() {
    // A second click while a test runs does nothing.
    if (form_.isTesting) {
        return;
    }
    form_.isTesting = true;
    // Clears the old result first so the row does not show a stale message beside the spinner.
    form_.testFeedback.reset();
    syncFromForm();
    QPointer<ConnectionProfileSheetView> sheet(this);
    // The test uses the form as it stands, saved or not, with the secret the form gives for
    // testing.
    model_.testConnection(form_.buildProfile(), form_.secretForTest(), [sheet](const std::optional<std::string>& failure) {
        // The sheet may have closed while the test ran: its result is dropped then.
        if (!sheet) {
            return;
        }
        // No failure string means success.
        sheet->form_.testSucceeded = !failure;
        sheet->form_.testFeedback = failure ? *failure
                                            : sheet->model_.t("Connection verified successfully!",
                                                              "Bağlantı başarıyla doğrulandı!");
        // Clearing isTesting before the sync re-enables the button and swaps the spinner back for
        // the label.
        sheet->form_.isTesting = false;
        sheet->syncFromForm();
    });
}

void ConnectionProfileSheetView::save() {
    if (!form_.canSave()) {
        return;
    }
    // Guards against a second save while the first is pending; the button is also disabled below.
    if (saving_) {
        return;
    }
    saving_ = true;
    save_->setEnabled(false);
    form_.testFeedback.reset();
    // Only the feedback is resynced; the full sync is not needed to keep Save disabled.
    syncFeedback();
    QPointer<ConnectionProfileSheetView> sheet(this);
    model_.saveProfile(form_.buildProfile(), form_.secretToSave(), [sheet](const std::optional<std::string>& failure) {
        if (!sheet) {
            return;
        }
        sheet->saving_ = false;
        if (!failure) {
            // On success the sheet closes as accepted.
            sheet->accept();
            return;
        }
        // Everything typed stays: the user fixes the keyring or the folder and saves again.
        sheet->form_.testSucceeded = false;
        sheet->form_.testFeedback = *failure;
        sheet->syncFromForm();
    });
}

void ConnectionProfileSheetView::deleteStoredProfile() {
    if (const ConnectionProfile* stored = storedProfile()) {
        // A copy keeps the argument independent of the model's list, which the deletion may
        // change.
        const ConnectionProfile profile = *stored;
        model_.deleteProfile(profile);
    }
    // The sheet closes as accepted even when no stored profile was found.
    accept();
}

bool ConnectionProfileSheetView::hasEdits() const {
    // Any field, kind, auth, key-path or path-style change sets edited_; the secret has its own
    // flag.
    return edited_ || form_.secretEdited;
}

void ConnectionProfileSheetView::keyPressEvent(QKeyEvent* event) {
    // Return and Enter never press a button of the sheet (least of all Delete).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // The sheet has a close action, but Escape never throws typed edits away unasked.
        if (!hasEdits()) {
            reject();
        } else if (SledConfirmation* confirmation = model_.confirmation();
                   confirmation && confirmation->confirm(model_.t("Discard changes?", "Değişiklikler atılsın mı?"),
                                                         model_.t("The connection's edits are not saved.",
                                                                  "Bağlantıda yapılan değişiklikler kaydedilmedi."))) {
            reject();
        }
        event->accept();
        return;
    }
    // Every other key goes to the dialog's default handling.
    QDialog::keyPressEvent(event);
}
