/*
 * Tests for the file preview sheet, run as a user would use it through the main workspace view.
 * PreviewEditorText is checked alone first: text sent through a real Qt editor must come back to
 * the file byte for byte, and edits must keep the file's line endings. The PreviewSheetTest
 * fixture builds a model and opens previews through the view's own binding, then covers viewing,
 * editing, saving, confirmations, the different body kinds, refused saves and Turkish wording.
 * RemotePreviewSheetTest repeats the edit-and-save flow against a loopback sshd and an S3 server,
 * then reads the stored bytes back from the server.
 */
#include "ExplorerTestSupport.h"

#include "MainSledWorkspaceView.h"
#include "PreviewEditorText.h"
#include "RemoteFilePreviewSheetView.h"
#include "SFTPStorageProvider.h"
#include "SFTPTestSupport.h"
#include "SledCredentialStore.h"
#include "ViewsTestSupport.h"
#include "VornButtons.h"
#include "VornChecksum.h"
#include "VornByteFormatter.h"
#include "VornGlassTokens.h"

#include <QBuffer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>

#include <fstream>
#include <random>

namespace {

// The user's answers to the sheet's questions, and the questions asked.
class ViewsTestConfirmation final : public SledConfirmation {
public:
    // Fixed reply to every question; tests change it between Escape presses to cover both the
    // "keep" and the "drop" paths.
    bool answer = false;
    // Titles in the order they were asked; the message text is ignored, so tests count questions
    // and compare titles only.
    std::vector<std::string> asked;
    bool confirm(const std::string& title, const std::string&) override {
        asked.push_back(title);
        return answer;
    }
};

// Reads in binary mode, so CR LF and lone CR reach the comparison untranslated on any platform.
std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode and the stream's default truncation: an existing file is replaced whole, which is
// how the refusal test swaps in another program's text.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A text with the characters Qt's text widgets rewrite: CR LF and lone CR line ends, no-break
// spaces, U+2028 and a paragraph separator, and a trailing CR LF.
const std::string awkwardText = "Total:\xC2\xA0" "42\xC2\xA0\xE2\x82\xAC\r\n"
                                "second\xE2\x80\xA8same paragraph\r\n"
                                "old mac\rline\xE2\x80\xA9para\r\n";

// CRC-32 as the PNG format defines it over chunk type and data, so a decoder accepts the crafted
// chunks and gets as far as their header.
std::uint32_t crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
            // polynomial is XORed in only on a set bit, with no branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    // The register starts at all ones and the result is inverted, as the standard CRC-32 requires.
    return ~crc;
}

// Builds one PNG chunk: a 4-byte big-endian data length, the type, the data, then the CRC of type
// plus data.
QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray chunk;
    // The length counts the data only; for the 13-byte IHDR the loop appends 00 00 00 0D.
    const auto length = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk.append(static_cast<char>((length >> shift) & 0xFF));
    }
    // The CRC covers the type and the data but not the length field, so it is taken over this
    // body.
    const QByteArray body = QByteArray(type) + data;
    chunk.append(body);
    const std::uint32_t crc = crc32(body);
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk.append(static_cast<char>((crc >> shift) & 0xFF));
    }
    return chunk;
}

// A small PNG whose header claims a picture of side × side 8-bit grey pixels.
QByteArray pngClaiming(std::uint32_t side) {
    // IHDR data: width and height, each 4 bytes big-endian, then 5 one-byte fields, 13 bytes in
    // all.
    QByteArray header;
    // Width and height get the same value, so the claimed picture is square.
    for (int copy = 0; copy < 2; ++copy) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.append(static_cast<char>((side >> shift) & 0xFF));
        }
    }
    // Bit depth 8, then colour type, compression, filter and interlace all zero, which PNG reads
    // as plain 8-bit greyscale.
    header.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
    // The IDAT holds only 64 zero bytes, so the file stays tiny whatever size the header claims.
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", QByteArray(64, '\0')) +
           pngChunk("IEND", {});
}

}  // namespace

// The editor's bytes through a real QPlainTextEdit: untouched text comes back byte for byte, and
// an edit keeps the file's own line ends around it.
TEST(PreviewEditorText, TheEditorGivesBackTheBytesItWasGiven) {
    // Cases include the empty string, each line-end style alone and mixed, ends with no text
    // between them, narrow and ordinary no-break spaces, and trailing whitespace.
    const std::vector<std::string> texts{
        "", "one line", "lf\nonly\n", "crlf\r\nonly\r\n", "cr\ronly\r", "mixed\r\nends\nand\rmore",
        "\r\n\r\n\n\r", "nbsp\xC2\xA0here and\xE2\x80\xAF" "narrow", awkwardText, "tab\tand trailing spaces   \r\n",
    };
    for (const std::string& text : texts) {
        PreviewEditorText source(text);
        QPlainTextEdit editor;
        editor.setPlainText(source.editorText());
        // The editor's raw text goes back through the same PreviewEditorText that produced it, so
        // only that object's own mapping can restore the bytes.
        EXPECT_EQ(source.fileBytes(editor.document()->toRawText()), text) << text;
    }
    // Qt's own plain-text export would lose the no-break space and the line ends.
    QPlainTextEdit plain;
    // Control case: the same text loaded directly, with no mapping, must come out different, or
    // the round trip above would prove nothing.
    plain.setPlainText(QString::fromStdString(awkwardText));
    EXPECT_NE(plain.toPlainText().toStdString(), awkwardText);

    // One typing action on a loaded file and the exact bytes the file should then hold.
    struct Edit {
        std::string original;
        int line;  // the block the text is typed at the end of
        QString typed;
        std::string expected;
    };
    // Cases: a new line typed into a CR LF file gets CR LF, one typed into a CR file gets CR, and
    // "x" has no line end, so its new line becomes a plain LF; an edit on a mixed file keeps each
    // line's own end.
    const std::vector<Edit> edits{
        {"a\r\nb\r\nc\r\n", 1, "X", "a\r\nbX\r\nc\r\n"},
        {"a\r\nb\r\nc", 0, "\nnew", "a\r\nnew\r\nb\r\nc"},
        {"a\rb\rc", 2, "\nd", "a\rb\rc\rd"},
        {"mixed\r\nends\nhere", 0, "!", "mixed!\r\nends\nhere"},
        {"x", 0, "\ny", "x\ny"},
        {"keep\xC2\xA0nbsp\r\n", 0, " +", "keep\xC2\xA0nbsp +\r\n"},
    };
    for (const Edit& edit : edits) {
        PreviewEditorText source(edit.original);
        QPlainTextEdit editor;
        editor.setPlainText(source.editorText());
        // Block numbers count editor paragraphs; in "a\r\nb\r\nc\r\n" block 1 is "b", so typing X
        // at its end gives "bX" before that line's CR LF.
        QTextCursor cursor(editor.document()->findBlockByNumber(edit.line));
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.insertText(edit.typed);
        EXPECT_EQ(source.fileBytes(editor.document()->toRawText()), edit.expected) << edit.expected;
    }
}

// Gives every preview test a confirmation it can steer and read, plus helpers that wait for the
// model's asynchronous work.
class PreviewSheetTest : public ViewsTest {
protected:
    // Shared with the model through its environment, so answers set here reach the sheet's
    // questions.
    std::shared_ptr<ViewsTestConfirmation> confirmation = std::make_shared<ViewsTestConfirmation>();

    // The confirmation has to be in the environment before the model is built, which is why the
    // environment is taken by value and changed first.
    std::unique_ptr<SledViewModel> makeModelAsking(SledModelEnvironment environment) {
        environment.confirmation = confirmation;
        auto model = std::make_unique<SledViewModel>(environment);
        // The model lists both panes as it starts; tests look up entries by name, so they wait for
        // both lists first.
        EXPECT_TRUE(viewsWaitFor([&] { return !model->leftPane()->isLoading() && !model->rightPane()->isLoading(); }));
        return model;
    }
    // ASSERT inside a void helper leaves only this helper; callers carry on after a failed wait.
    static void relist(SledViewModel& model, PaneBrowserState& pane) {
        model.refresh(&pane);
        ASSERT_TRUE(viewsWaitFor([&] { return !pane.isLoading(); }));
    }
    // Opens the preview of `name` through the main view's binding and waits for its result.
    static RemoteFilePreviewSheetView* preview(SledViewModel& model, MainSledWorkspaceView& view, PaneBrowserState& pane,
                                               const std::string& name) {
        // Goes through the model, not the sheet, so the main view's binding must create and
        // present the sheet.
        model.openQuickPreview(explorerPaneEntry(pane, name), &pane);
        RemoteFilePreviewSheetView* sheet = view.previewSheet();
        if (sheet == nullptr) {
            ADD_FAILURE() << "no preview sheet";
            return nullptr;
        }
        // Waits for loading to end whether it ended in a result or an error; callers check the
        // body themselves.
        EXPECT_TRUE(viewsWaitFor([&] { return !model.isLoadingPreview(); }));
        return sheet;
    }
};

// A local text with CR LF ends and no-break spaces: shown, edited, typed away again, saved
// untouched byte for byte, then saved with one change that keeps every other byte; Escape with
// unsaved changes asks first and keeps the edit when the answer is no.
TEST_F(PreviewSheetTest, ATextIsEditedByteExactlyAndEscapeAsksBeforeDroppingIt) {
    // The test file holds the awkward text, so every later byte check is against those exact
    // bytes.
    writeBytes(left.path() / "ledger notes.txt", awkwardText);
    auto model = makeModelAsking(environment());
    MainSledWorkspaceView view(*model);
    view.resize(1228, 700);
    view.show();

    PaneBrowserState& pane = *model->leftPane();
    model->openQuickPreview(explorerPaneEntry(pane, "ledger notes.txt"), &pane);
    RemoteFilePreviewSheetView* sheet = view.previewSheet();
    ASSERT_NE(sheet, nullptr);
    // Loading shows first, however fast the file is.
    EXPECT_EQ(sheet->body(), RemoteFilePreviewSheetView::Body::loading);
    EXPECT_EQ(sheet->loadingLabel()->text(), QString::fromUtf8("Fetching preview & computing SHA-256\u2026"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // The sheet keeps its own fixed size inside a 1228 by 700 window.
    EXPECT_EQ(sheet->size(), QSize(760, 560));
    ASSERT_TRUE(viewsWaitFor([&] { return !model->isLoadingPreview(); }));
    // On failure the model's error text is printed, so a wrong body shows why.
    ASSERT_EQ(sheet->body(), RemoteFilePreviewSheetView::Body::result) << model->previewError().value_or("");

    const std::string digest = VornSHA256::hexDigest(awkwardText);
    EXPECT_EQ(sheet->titleLabel()->text(), "ledger notes.txt");
    EXPECT_EQ(sheet->subtitleLabel()->text(),
              QString::fromUtf8("This Computer \u2022 ") + QString::fromStdString(VornByteFormatter::format(
                                                              static_cast<std::int64_t>(awkwardText.size()))) +
                  QString::fromUtf8(" \u2022 ") + QString::fromStdString((left.path() / "ledger notes.txt").string()));
    EXPECT_EQ(sheet->infoLabel()->text(), "Text / Code (10 lines)");
    // Only the first 20 hex characters are shown, followed by an ellipsis, while Copy SHA-256
    // below puts the full digest on the clipboard.
    EXPECT_EQ(sheet->hashLabel()->text(), QString::fromStdString("SHA-256: " + digest.substr(0, 20)) + QChar(0x2026));
    EXPECT_TRUE(sheet->editButton()->isVisible());
    EXPECT_TRUE(sheet->copyTextButton()->isVisible());
    EXPECT_FALSE(sheet->saveButton()->isVisible());
    EXPECT_FALSE(sheet->editBadge()->isVisible());
    snapshot(*sheet, QStringLiteral("app-preview-text-en"));

    QTest::mouseClick(sheet->copyHashButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard->value, digest);

    // Editing starts on the file's own bytes; typing a character and removing it again turns the
    // badge to "Unsaved changes" and back.
    QTest::mouseClick(sheet->editButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->isEditing());
    // Editing starts from the file's bytes, not from what the viewer showed, so the awkward
    // characters are in the draft.
    EXPECT_EQ(sheet->draftText(), awkwardText);
    EXPECT_FALSE(sheet->copyTextButton()->isVisible());
    EXPECT_FALSE(sheet->editButton()->isVisible());
    EXPECT_TRUE(sheet->saveButton()->isVisible());
    EXPECT_EQ(sheet->editBadge()->text(), "Edit Mode");
    EXPECT_EQ(sheet->editBadge()->color(), VornGlassTokens::textSecondary());
    // End moves to the end of the first line, where "!" is typed.
    QTest::keyClick(sheet->editor(), Qt::Key_End);
    QTest::keyClicks(sheet->editor(), "!");
    EXPECT_EQ(sheet->editBadge()->text(), "Unsaved changes");
    EXPECT_EQ(sheet->editBadge()->color(), VornGlassTokens::warning());
    EXPECT_TRUE(sheet->hasUnsavedChanges());
    snapshot(*sheet, QStringLiteral("app-preview-editing-en"));
    // Switching language while editing relabels the badge and the info line in place, with no
    // change to the draft.
    model->setLanguage(VornLanguage::tr);
    EXPECT_EQ(sheet->editBadge()->text(), QString::fromUtf8("Kaydedilmemiş değişiklik"));
    EXPECT_EQ(sheet->infoLabel()->text(), QString::fromUtf8("Metin / Kod (10 satır)"));
    snapshot(*sheet, QStringLiteral("app-preview-editing-tr"));
    model->setLanguage(VornLanguage::en);
    // Removing the "!" brings the draft back to the file's bytes, and the badge returns to "Edit
    // Mode": unsaved changes are judged by content, not by keystrokes.
    QTest::keyClick(sheet->editor(), Qt::Key_Backspace);
    EXPECT_EQ(sheet->editBadge()->text(), "Edit Mode");
    EXPECT_EQ(sheet->draftText(), awkwardText);

    // Saved untouched: the file keeps every byte.
    bool saved = false;
    // Owns the connection, so the lambda is disconnected when the test ends instead of outliving
    // the sheet it reads.
    QObject context;
    QObject::connect(model.get(), &SledViewModel::isSavingPreviewEditChanged, &context, [&] {
        if (model->isSavingPreviewEdit()) {
            // While the save runs, neither button acts again.
            EXPECT_FALSE(sheet->saveButton()->isEnabled());
            EXPECT_FALSE(sheet->discardButton()->isEnabled());
            EXPECT_EQ(sheet->saveButton()->label().trimmed(), QString::fromUtf8("Uploading & Verifying\u2026"));
            // The flag is still false during the first save, so only that save is captured.
            if (!saved) {
                snapshot(*sheet, QStringLiteral("app-preview-saving-en"));
            }
        } else {
            saved = true;
        }
    });
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(viewsWaitFor([&] { return saved && !sheet->isEditing(); })) << model->toastMessage().value_or("");
    // Saving an unchanged draft must not normalise anything, and the recorded digest stays the
    // original one.
    EXPECT_EQ(readBytes(left.path() / "ledger notes.txt"), awkwardText);
    EXPECT_EQ(model->previewResult()->sha256Hex, digest);

    // One typed word on the first line: the CR LF, CR, U+2028, U+2029 and no-break spaces stay.
    QTest::mouseClick(sheet->editButton(), Qt::LeftButton);
    QTest::keyClick(sheet->editor(), Qt::Key_End);
    QTest::keyClicks(sheet->editor(), " net");
    std::string expected = awkwardText;
    // " net" goes right before the first CR LF, which is where End put the cursor on the first
    // line.
    expected.insert(expected.find("\r\n"), " net");
    EXPECT_EQ(sheet->draftText(), expected);

    // Escape asks; "no" keeps the sheet and the edit.
    confirmation->answer = false;
    // The first question is the Escape's, with the answer set to "no".
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_EQ(confirmation->asked.size(), 1u);
    EXPECT_EQ(confirmation->asked.back(), "Discard unsaved changes?");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(model->showingPreviewSheet());
    EXPECT_EQ(sheet->draftText(), expected);
    // So does the close button.
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    // The close button asks a second question; with "no" the sheet stays open.
    EXPECT_EQ(confirmation->asked.size(), 2u);
    EXPECT_TRUE(model->showingPreviewSheet());

    // Reset so the wait below sees this save finish, not the first one.
    saved = false;
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(viewsWaitFor([&] { return saved && !sheet->isEditing(); }));
    EXPECT_EQ(readBytes(left.path() / "ledger notes.txt"), expected);
    EXPECT_EQ(model->previewResult()->sha256Hex, VornSHA256::hexDigest(expected));
    EXPECT_EQ(model->toastMessage(), "Saved & SHA-256 verified: ledger notes.txt");

    // Discard keeps the draft out of Copy Text, which copies the file's text.
    QTest::mouseClick(sheet->editButton(), Qt::LeftButton);
    QTest::keyClicks(sheet->editor(), "draft only");
    // Discard leaves editing without saving; Copy Text must then copy the saved text, not "draft
    // only".
    QTest::mouseClick(sheet->discardButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isEditing());
    QTest::mouseClick(sheet->copyTextButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard->value, expected);

    // Nothing unsaved: Escape closes at once, and the flag follows.
    const std::size_t asked = confirmation->asked.size();
    // A guarded pointer, because the sheet is destroyed once closed and the raw pointer would
    // dangle.
    QPointer<RemoteFilePreviewSheetView> watched(sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(confirmation->asked.size(), asked);
    EXPECT_FALSE(model->showingPreviewSheet());
    // After this the old sheet is gone, and `sheet` is reassigned by the next preview.
    ASSERT_TRUE(viewsWaitFor([&] { return watched.isNull(); }));

    // A new presentation starts viewing; with unsaved changes "yes" drops them and closes.
    sheet = preview(*model, view, pane, "ledger notes.txt");
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->isEditing());
    QTest::mouseClick(sheet->editButton(), Qt::LeftButton);
    QTest::keyClicks(sheet->editor(), "unsaved");
    confirmation->answer = true;
    // With the answer "yes", Escape asks once more, drops the draft and closes.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(confirmation->asked.size(), asked + 1);
    EXPECT_FALSE(model->showingPreviewSheet());
    // The dropped "unsaved" text never reached the file.
    EXPECT_EQ(readBytes(left.path() / "ledger notes.txt"), expected);
}

// The other bodies: nothing yet, an error, a truncated text, an image, a binary dump, and a small
// PNG that claims a picture too large to decode (shown as bytes, never decoded).
TEST_F(PreviewSheetTest, ErrorsTruncatedTextsImagesAndBinariesShowTheirOwnBody) {
    {
        // A 64 by 40 picture, so the width-to-height ratio of 1.6 can be checked after scaling.
        QImage picture(64, 40, QImage::Format_RGB32);
        picture.fill(QColor(0x20, 0x90, 0xE0));
        for (int x = 0; x < 64; ++x) {
            for (int y = 0; y < 40; ++y) {
                // 8-pixel squares alternate; the square at x and y 0 to 7 gives 0 + 0, an even
                // sum, so it is pink.
                if ((x / 8 + y / 8) % 2 == 0) {
                    picture.setPixelColor(x, y, QColor(0xF4, 0x72, 0xD0));
                }
            }
        }
        ASSERT_TRUE(picture.save(QString::fromStdString((left.path() / "tile.png").string()), "PNG"));
    }
    // A newline at every 100th byte: with the cut at 524,288 bytes this gives 5,242 full lines
    // plus part of one, the 5,243 the info label expects.
    std::string big(600'000, 'a');
    for (std::size_t at = 99; at < big.size(); at += 100) {
        big[at] = '\n';
    }
    writeBytes(left.path() / "big.log", big);
    std::string binary;
    // 300 bytes run 0 to 255 and then 0 to 43, so the file is longer than the 256 bytes the hex
    // view shows.
    for (int value = 0; value < 300; ++value) {
        binary.push_back(static_cast<char>(value % 256));
    }
    writeBytes(left.path() / "firmware.bin", binary);
    // The file is a few hundred bytes but claims 40,000 by 40,000 pixels.
    const QByteArray bomb = pngClaiming(40'000);
    writeBytes(left.path() / "huge.png", bomb.toStdString());
    writeBytes(left.path() / "vanishing.txt", "soon gone");
    // The name holds double and single quotes, a newline and a byte that is not valid UTF-8.
    const std::string hostile = "say \"hi\"\nto 'all' \xFF.txt";
    writeBytes(left.path() / hostile, "plain");
    // U+FDD0 is a character Qt's text document keeps for its own structure.
    writeBytes(left.path() / "reserved.txt", "before\xEF\xB7\x90" "after\n");

    auto model = makeModelAsking(environment());
    MainSledWorkspaceView view(*model);
    view.resize(1228, 700);
    view.show();
    PaneBrowserState& pane = *model->leftPane();

    {
        // With nothing loaded, only the header stands, titled "File Preview".
        RemoteFilePreviewSheetView bare(*model);
        // Built straight on the model rather than by the main view, so nothing is being previewed.
        EXPECT_EQ(bare.body(), RemoteFilePreviewSheetView::Body::nothing);
        EXPECT_EQ(bare.titleLabel()->text(), "File Preview");
        EXPECT_TRUE(bare.subtitleLabel()->isHidden());
        EXPECT_FALSE(bare.actionBar()->isVisibleTo(&bare));
    }

    // The file is listed but deleted before the preview, so the read fails and the error body
    // shows.
    std::filesystem::remove(left.path() / "vanishing.txt");
    RemoteFilePreviewSheetView* sheet = preview(*model, view, pane, "vanishing.txt");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->body(), RemoteFilePreviewSheetView::Body::error);
    EXPECT_FALSE(sheet->errorLabel()->text().isEmpty());
    EXPECT_EQ(sheet->errorLabel()->text(), QString::fromStdString(*model->previewError()));
    EXPECT_FALSE(sheet->actionBar()->isVisible());
    snapshot(*sheet, QStringLiteral("app-preview-error-en"));
    // Each case closes the sheet through the model before the next preview opens.
    model->setShowingPreviewSheet(false);

    sheet = preview(*model, view, pane, "big.log");
    ASSERT_NE(sheet, nullptr);
    // Text past the limit is shown but flagged read-only, and no Edit button appears.
    EXPECT_EQ(sheet->infoLabel()->text(), "Text / Code (5243 lines) \u2022 read-only (truncated at 512 KB)");
    EXPECT_TRUE(sheet->copyTextButton()->isVisible());
    EXPECT_FALSE(sheet->editButton()->isVisible());
    // Calling startEditing directly is also refused, not only hidden behind the button.
    sheet->startEditing();
    EXPECT_FALSE(sheet->isEditing());
    model->setShowingPreviewSheet(false);

    // A name with quotes, a line break and a byte that is no UTF-8 shows on one line.
    sheet = preview(*model, view, pane, hostile);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->body(), RemoteFilePreviewSheetView::Body::result) << model->previewError().value_or("");
    // The newline shows as a visible symbol and the invalid byte as the replacement character, so
    // the title stays on one line.
    EXPECT_EQ(sheet->titleLabel()->text(), QString::fromUtf8("say \"hi\"\u240Ato 'all' \uFFFD.txt"));
    EXPECT_FALSE(sheet->subtitleLabel()->text().contains('\n'));
    EXPECT_EQ(sheet->infoLabel()->text(), "Text / Code (1 lines)");
    model->setShowingPreviewSheet(false);

    // A text the editor could not give back unchanged stays read-only, and says so.
    sheet = preview(*model, view, pane, "reserved.txt");
    // The Edit button is shown; the refusal comes only when editing is tried.
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->editButton()->isVisible());
    // The round-trip check fails here, so editing does not start, an error toast explains why, and
    // the file stays untouched.
    QTest::mouseClick(sheet->editButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isEditing());
    EXPECT_TRUE(model->toastIsError());
    EXPECT_EQ(model->toastMessage(), "This file holds characters the editor cannot keep unchanged, so it stays read-only.");
    EXPECT_EQ(readBytes(left.path() / "reserved.txt"), "before\xEF\xB7\x90" "after\n");
    model->setShowingPreviewSheet(false);

    // A real PNG gives the image payload kind and its real pixel size.
    sheet = preview(*model, view, pane, "tile.png");
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(model->previewResult()->payload.kind(), SledPreviewPayload::Kind::image);
    EXPECT_EQ(sheet->dimensionLabel()->text(), QString::fromUtf8("64 \u00D7 40 px"));
    EXPECT_TRUE(sheet->imageView()->isVisible());
    EXPECT_EQ(sheet->imageView()->image().size(), QSize(64, 40));
    EXPECT_TRUE(sheet->copyHashButton()->isVisible());
    EXPECT_FALSE(sheet->copyTextButton()->isVisible());
    EXPECT_FALSE(sheet->editButton()->isVisible());
    const QImage shot = snapshot(*sheet, QStringLiteral("app-preview-image-en"));
    // The picture is drawn scaled up to fit, its aspect ratio kept: the top-left square is pink.
    const QRectF drawn = sheet->imageView()->imageRect();
    // More than four times the 64-pixel width means the picture was scaled up, not shown at its
    // own size.
    EXPECT_GT(drawn.width(), 64 * 4);
    EXPECT_NEAR(drawn.width() / drawn.height(), 64.0 / 40.0, 0.05);
    // A point 4/64 of the width and 4/40 of the height in is the centre of the top-left 8-pixel
    // square, mapped into sheet coordinates for the snapshot.
    const QPoint inside = sheet->imageView()->mapTo(
        sheet, (drawn.topLeft() + QPointF(drawn.width() * 4 / 64, drawn.height() * 4 / 40)).toPoint());
    EXPECT_TRUE(vornColorNear(shot.pixelColor(inside), QColor(0xF4, 0x72, 0xD0), 6))
        << shot.pixelColor(inside).name().toStdString();
    model->setLanguage(VornLanguage::tr);
    snapshot(*sheet, QStringLiteral("app-preview-image-tr"));
    model->setLanguage(VornLanguage::en);
    model->setShowingPreviewSheet(false);

    // The binary body shows the first 256 bytes as hex and ASCII, with offsets first.
    sheet = preview(*model, view, pane, "firmware.bin");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->binaryHeading()->text(), "Binary File \u2022 First 256 Bytes (Hex + ASCII)");
    // The dump starts at offset 0000 with the file's first bytes, 00 01 02 03.
    EXPECT_TRUE(sheet->hexView()->toPlainText().startsWith("0000  00 01 02 03"));
    EXPECT_FALSE(sheet->copyTextButton()->isVisible());
    EXPECT_FALSE(sheet->editButton()->isVisible());
    snapshot(*sheet, QStringLiteral("app-preview-binary-en"));
    model->setLanguage(VornLanguage::tr);
    EXPECT_EQ(sheet->binaryHeading()->text(), QString::fromUtf8("İkili Dosya \u2022 İlk 256 Bayt (Hex + ASCII)"));
    EXPECT_EQ(sheet->copyHashButton()->label(), "SHA-256 Kopyala");
    snapshot(*sheet, QStringLiteral("app-preview-binary-tr"));
    model->setLanguage(VornLanguage::en);
    model->setShowingPreviewSheet(false);

    // 40,000 × 40,000 grey pixels would take 1.6 GB: refused, so the file shows as bytes.
    EXPECT_TRUE(sledDecodePreviewImage(std::as_bytes(std::span(bomb.constData(), static_cast<std::size_t>(bomb.size()))))
                    .isNull());
    // The same bytes through the sheet: the refused decode falls back to the binary body instead
    // of an error.
    sheet = preview(*model, view, pane, "huge.png");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(model->previewResult().has_value());
    EXPECT_EQ(model->previewResult()->payload.kind(), SledPreviewPayload::Kind::binary);
    // The hex dump starts with the PNG signature bytes, written in lower-case hex.
    EXPECT_TRUE(sheet->hexView()->toPlainText().startsWith("0000  89 50 4e 47"));
    model->setShowingPreviewSheet(false);

    // The ellipsis is appended even to a digest shorter than the 20 characters shown.
    EXPECT_EQ(RemoteFilePreviewSheetView::hashLabelText("abc"), QString::fromUtf8("SHA-256: abc\u2026"));
}

// Adds a credential keyring and a saved profile, so previews can run against real remote servers.
class RemotePreviewSheetTest : public PreviewSheetTest {
protected:
    // Skips when no keyring is available, and points the session bus at the test keyring so the
    // secrets saved here go there.
    void SetUp() override {
        VORN_REQUIRE_SERVICE("keyring");
        // Held in an optional member, so it lasts for the whole test.
        bus_.emplace("DBUS_SESSION_BUS_ADDRESS", VornTestServices::value("KEYRING_DBUS_ADDRESS"));
    }
    // Removes the stored secret of the profile saved in the test, if any was saved.
    void TearDown() override {
        if (saved_) {
            SledCredentialStore::deleteSecret(*saved_);
        }
    }
    // The usual providers, with the sshd's host key trusted.
    SledModelEnvironment remoteEnvironment() const {
        // Takes the base environment and swaps in providers that trust the test sshd's host key.
        SledModelEnvironment environment = this->environment();
        environment.providerFactory = sftpTestProviderFactory();
        return environment;
    }
    // Records the id before saving, so TearDown removes the secret even when the save assertion
    // fails.
    void saveProfile(SledViewModel& model, const ConnectionProfile& profile, const std::optional<std::string>& secret) {
        // The id is what TearDown passes to deleteSecret.
        saved_ = profile.id;
        QSignalSpy toasts(&model, &SledViewModel::toastShown);
        model.saveProfile(profile, secret);
        ASSERT_TRUE(viewsWaitFor([&] { return toasts.count() >= 1; }));
        ASSERT_FALSE(model.toastIsError()) << model.toastMessage().value_or("");
    }
    // Previews `name` in `pane`, types " (revised)" at the end of its first line, saves, and checks
    // what the sheet and the model report; returns the text that should now be stored.
    static std::string editFirstLineThroughTheSheet(SledViewModel& model, MainSledWorkspaceView& view, PaneBrowserState& pane,
                                             const std::string& name, const std::string& original, const QString& picture) {
        // Looks the entry up inline, so a miss can list what the pane holds; on a miss an empty
        // entry is opened and the checks after it fail.
        model.openQuickPreview([&] {
            const auto& entries = pane.entries();
            const auto found = std::find_if(entries.begin(), entries.end(), [&](const SledFileEntry& e) { return e.name == name; });
            if (found == entries.end()) {
                std::string listed;
                for (const SledFileEntry& entry : entries) {
                    listed += " [" + entry.name + "]";
                }
                ADD_FAILURE() << name << " is not listed; the pane lists" << listed;
            }
            // A default SledFileEntry stands in when the name is missing, so the call still has an
            // entry.
            return found == entries.end() ? SledFileEntry() : *found;
        }(), &pane);
        RemoteFilePreviewSheetView* sheet = view.previewSheet();
        if (sheet == nullptr) {
            ADD_FAILURE() << "no preview sheet";
            return {};
        }
        EXPECT_TRUE(viewsWaitFor([&] { return !model.isLoadingPreview(); }));
        if (!model.previewResult()) {
            ADD_FAILURE() << model.previewError().value_or("no preview");
            return {};
        }
        EXPECT_EQ(sheet->titleLabel()->text(), QString::fromStdString(name));
        EXPECT_EQ(model.previewResult()->sha256Hex, VornSHA256::hexDigest(original));
        snapshot(*sheet, picture);

        QTest::mouseClick(sheet->editButton(), Qt::LeftButton);
        EXPECT_TRUE(sheet->isEditing());
        QTest::keyClick(sheet->editor(), Qt::Key_End);
        QTest::keyClicks(sheet->editor(), " (revised)");
        std::string expected = original;
        // The revision goes before the first CR LF: "first\r\n…" becomes "first (revised)\r\n…".
        expected.insert(expected.find("\r\n"), " (revised)");
        EXPECT_EQ(sheet->draftText(), expected);
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        EXPECT_TRUE(viewsWaitFor([&] { return !model.isSavingPreviewEdit() && !sheet->isEditing(); }))
            << model.toastMessage().value_or("");
        EXPECT_EQ(model.toastMessage(), "Saved & SHA-256 verified: " + name);
        EXPECT_EQ(model.previewResult()->sha256Hex, VornSHA256::hexDigest(expected));
        // The save shows up as the most recent transfer, at the front of the list, marked as
        // verified by SHA-256.
        EXPECT_TRUE(model.transfers().front().isSHA256Verified);
        model.setShowingPreviewSheet(false);
        return expected;
    }
    // Folder and prefix names get a random number below one billion, so runs sharing a server
    // seldom meet each other's files.
    static std::string randomName(const std::string& prefix) {
        // Static, so it is seeded once from the device and later calls continue the same sequence.
        static std::mt19937_64 random{std::random_device{}()};
        return prefix + std::to_string(random() % 1'000'000'000ULL);
    }

private:
    // Empty until SetUp sets the bus variable.
    std::optional<VornScopedEnv> bus_;
    // Set only by saveProfile; TearDown acts only when it holds an id.
    std::optional<VornUUID> saved_;
};

// A remote text on the loopback sshd, with a name holding spaces and quotes: previewed, edited
// and saved; the file the server holds has the new SHA-256 and every CR LF and no-break space.
TEST_F(RemotePreviewSheetTest, AnSFTPTextIsSavedAndTheServerHoldsTheNewDigest) {
    // Skips when no loopback sshd is available.
    VORN_REQUIRE_SERVICE("sshd");
    ConnectionProfile profile = sftpTestProfile();
    profile.id = VornUUID::random();
    // A new folder under the sshd user's home for each run; create_directories returns false if it
    // already exists, which fails the test.
    const std::filesystem::path folder = std::filesystem::path(VornTestServices::value("SSHD_HOME")) / randomName("preview-");
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    const std::string name = "it's a \"draft\" v2.txt";
    const std::string original = "line one\xC2\xA0x\r\nline two\r\n";
    writeBytes(folder / name, original);
    // The sshd's user replaces files there.
    vornShell("chown -R " + vornShellQuote(VornTestServices::value("SSHD_USER")) + " " + vornShellQuote(folder.string()));
    // The remote pane opens in the test folder, so the file is listed right away.
    profile.initialRemotePath = folder.string();

    auto model = makeModelAsking(remoteEnvironment());
    saveProfile(*model, profile, std::nullopt);
    MainSledWorkspaceView view(*model);
    view.resize(1228, 700);
    view.show();
    PaneBrowserState& remote = *model->rightPane();
    // Points the right pane at the saved profile and waits for its listing, failing with the
    // pane's error message if the listing fails.
    model->selectEndpoint(PaneEndpoint::remote(profile.id), &remote);
    ASSERT_TRUE(viewsWaitFor([&] { return !remote.isLoading(); }));
    ASSERT_FALSE(remote.errorMessage().has_value()) << *remote.errorMessage();

    const std::string expected =
        editFirstLineThroughTheSheet(*model, view, remote, name, original, QStringLiteral("app-preview-sftp-en"));
    EXPECT_EQ(expected, "line one\xC2\xA0x (revised)\r\nline two\r\n");
    // The server's copy, read where the sshd keeps it.
    EXPECT_EQ(readBytes(folder / name), expected);
    // Read from the server's own disk, independent of the app's transfer path.
    EXPECT_EQ(VornChecksum::sha256(folder / name, 65536), VornSHA256::hexDigest(expected));
    // The folder is removed only when every assertion before it passed.
    std::filesystem::remove_all(folder);
}

// The same on the SigV4-checking S3 server; the stored object is fetched back over HTTP through a
// signed link.
TEST_F(RemotePreviewSheetTest, AnObjectStoreTextIsSavedAndTheServerServesTheNewBytes) {
    // Skips without the S3 service or without curl, which fetches the object back.
    VORN_REQUIRE_SERVICE("s3");
    VORN_REQUIRE_TOOL("curl");
    ConnectionProfile profile;
    profile.id = VornUUID::random();
    profile.name = "Test bucket";
    profile.kind = ConnectionProtocolKind::s3Compatible;
    profile.endpointURL = VornTestServices::value("S3_ENDPOINT");
    profile.bucket = VornTestServices::value("S3_BUCKET");
    profile.region = VornTestServices::value("S3_REGION");
    profile.accessKeyID = VornTestServices::value("S3_ACCESS_KEY");
    // Path-style addressing puts the bucket in the URL path instead of the host name.
    profile.usePathStyleAddressing = true;
    const std::string name = "notes (v2) draft.txt";
    const std::string original = "first\r\nsecond\xC2\xA0line\r\n";
    writeBytes(left.path() / name, original);

    auto model = makeModelAsking(remoteEnvironment());
    saveProfile(*model, profile, VornTestServices::value("S3_SECRET_KEY"));
    MainSledWorkspaceView view(*model);
    view.resize(1228, 700);
    view.show();
    PaneBrowserState& local = *model->leftPane();
    PaneBrowserState& bucket = *model->rightPane();
    // A bookmark to a new random prefix, so the bucket pane starts empty.
    model->jumpToBookmark({VornUUID::random(), "", PaneEndpoint::remote(profile.id), "/" + randomName("preview-")}, &bucket);
    ASSERT_TRUE(viewsWaitFor([&] { return !bucket.isLoading(); }));
    ASSERT_FALSE(bucket.errorMessage().has_value()) << *bucket.errorMessage();
    // The file is uploaded from the local pane first, since the sheet edits an existing object.
    local.setSelectedPaths({(left.path() / name).string()});
    QSignalSpy finished(model.get(), &SledViewModel::transferBatchFinished);
    model->transferSelected(&local, &bucket);
    ASSERT_TRUE(viewsWaitFor([&] { return finished.count() == 1; }));
    // The listing must show exactly the one uploaded object before it is previewed.
    ASSERT_TRUE(viewsWaitFor([&] { return !bucket.isLoading() && bucket.entries().size() == 1; }));

    const std::string expected =
        editFirstLineThroughTheSheet(*model, view, bucket, name, original, QStringLiteral("app-preview-s3-en"));
    EXPECT_EQ(expected, "first (revised)\r\nsecond\xC2\xA0line\r\n");
    ASSERT_TRUE(viewsWaitFor([&] { return !bucket.isLoading(); }));
    // The signed link goes to the clipboard, which the test then fetches directly.
    model->copyPresignedURL(explorerPaneEntry(bucket, name), &bucket, 3600);
    ASSERT_TRUE(viewsWaitFor([&] { return clipboard->value.has_value() && clipboard->value->starts_with("http"); }));
    // -f makes curl fail on an HTTP error, so a rejected signature shows up as a non-zero exit
    // code.
    const VornShellResult fetched = vornShell("curl -sf " + vornShellQuote(*clipboard->value));
    ASSERT_EQ(fetched.exitCode, 0) << fetched.output;
    EXPECT_EQ(fetched.output, expected);
    EXPECT_EQ(VornSHA256::hexDigest(fetched.output), VornSHA256::hexDigest(expected));

    // The object is deleted through the app, and the wait for its toast keeps the test from ending
    // first.
    bucket.setSelectedPaths({explorerPaneEntry(bucket, name).path});
    model->deleteSelected(&bucket);
    ASSERT_TRUE(viewsWaitFor([&] { return model->toastMessage() == "Deleted 1 item(s)"; }));
}

// The file changes on disk while it is being edited: Save is refused with the reason over the
// buttons, the sheet stays in editing with the draft, and the other program's text stays.
TEST_F(PreviewSheetTest, ASaveOverAChangeMadeSinceThePreviewIsRefusedAndTheDraftStays) {
    // Written before the model starts, so the preview records this version.
    writeBytes(left.path() / "shared.txt", "first version\n");
    // A plain model with no steered confirmation, since this test never closes with unsaved
    // changes.
    auto model = makeModel();
    MainSledWorkspaceView view(*model);
    view.resize(1228, 700);
    view.show();
    PaneBrowserState& pane = *model->leftPane();
    RemoteFilePreviewSheetView* sheet = preview(*model, view, pane, "shared.txt");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::mouseClick(sheet->editButton(), Qt::LeftButton);
    QTest::keyClick(sheet->editor(), Qt::Key_End);
    QTest::keyClicks(sheet->editor(), "my line");
    const std::string draft = sheet->draftText();
    EXPECT_FALSE(sheet->saveRefusalLabel()->isVisible());

    // Each pass rewrites the file, then saves in that language; both texts differ from the version
    // the preview read.
    for (const VornLanguage language : {VornLanguage::en, VornLanguage::tr}) {
        // Another program's write, which happens after the preview opened.
        writeBytes(left.path() / "shared.txt", language == VornLanguage::en ? "their version\n" : "their version 2\n");
        model->setLanguage(language);
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        // Waits for the save to end and for a save error to be set.
        ASSERT_TRUE(viewsWaitFor([&] { return !model->isSavingPreviewEdit() && model->previewSaveError(); }));
        EXPECT_TRUE(sheet->isEditing());
        EXPECT_EQ(sheet->draftText(), draft);
        EXPECT_TRUE(sheet->saveRefusalLabel()->isVisible());
        EXPECT_EQ(sheet->saveRefusalLabel()->text().toStdString(), *model->previewSaveError());
        EXPECT_TRUE(model->toastIsError());
        const bool english = language == VornLanguage::en;
        // `rfind(prefix, 0) == 0` holds only when the error starts with that prefix.
        EXPECT_EQ(model->previewSaveError()->rfind(english ? "The file changed since the preview opened"
                                                           : "Dosya önizleme açıldıktan sonra değişti",
                                                   0),
                  0u)
            << *model->previewSaveError();
        snapshot(*sheet, english ? QStringLiteral("app-preview-save-refused-en")
                                 : QStringLiteral("app-preview-save-refused-tr"));
    }
    // Neither refused save wrote anything; the file holds the second pass's text.
    EXPECT_EQ(readBytes(left.path() / "shared.txt"), "their version 2\n");
    // Discarding leaves editing, and with it the refusal.
    QTest::mouseClick(sheet->discardButton(), Qt::LeftButton);
    // Leaving editing hides the refusal label again.
    EXPECT_FALSE(sheet->saveRefusalLabel()->isVisible());
}

// In Turkish: a file gone before its preview shows the system's reason in Turkish, and a save
// that meets a folder where the edited file was is refused with a Turkish toast, keeping the edit.
TEST_F(PreviewSheetTest, FailuresReadInTheChosenLanguageAndAFailedSaveKeepsTheEdit) {
    // Both files exist when the model first lists the pane.
    writeBytes(left.path() / "vanishing.txt", "soon gone");
    writeBytes(left.path() / "plan.txt", "first line\n");
    auto model = makeModelAsking(environment());
    MainSledWorkspaceView view(*model);
    view.resize(1228, 700);
    view.show();
    // Turkish is set before either preview, so the OS error text and the toast are both in
    // Turkish.
    model->setLanguage(VornLanguage::tr);
    PaneBrowserState& pane = *model->leftPane();

    // Removed after listing, so the listed entry points at nothing.
    std::filesystem::remove(left.path() / "vanishing.txt");
    RemoteFilePreviewSheetView* sheet = preview(*model, view, pane, "vanishing.txt");
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->body(), RemoteFilePreviewSheetView::Body::error);
    // Only the start is compared; the rest of the message names the path.
    EXPECT_TRUE(sheet->errorLabel()->text().startsWith(QString::fromUtf8("Böyle bir dosya ya da klasör yok: ")))
        << sheet->errorLabel()->text().toStdString();
    snapshot(*sheet, QStringLiteral("app-preview-error-tr"));
    model->setShowingPreviewSheet(false);

    sheet = preview(*model, view, pane, "plan.txt");
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->body(), RemoteFilePreviewSheetView::Body::result) << model->previewError().value_or("");
    snapshot(*sheet, QStringLiteral("app-preview-text-tr"));
    QTest::mouseClick(sheet->editButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->isEditing());
    QTest::keyClicks(sheet->editor(), "new ");
    const std::string draft = sheet->draftText();
    // While the text is edited, a folder takes the file's place.
    std::filesystem::remove(left.path() / "plan.txt");
    // A folder with the same name now stands where the file was.
    std::filesystem::create_directory(left.path() / "plan.txt");
    // The save runs into the folder, and the check that the file changed since the preview refuses
    // it before writing.
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(viewsWaitFor([&] { return !model->isSavingPreviewEdit(); }));
    ASSERT_TRUE(model->toastMessage().has_value());
    EXPECT_TRUE(model->toastIsError());
    // The file is no longer the one the preview read, so the save is refused before it writes.
    EXPECT_TRUE(model->toastMessage()->starts_with("Dosya önizleme açıldıktan sonra değişti"))
        << *model->toastMessage();
    EXPECT_TRUE(sheet->isEditing()) << "the edit stays for another try";
    EXPECT_EQ(sheet->draftText(), draft);
    EXPECT_TRUE(std::filesystem::is_directory(left.path() / "plan.txt")) << "the folder is left alone";
    // The snapshot is of the whole view, not the sheet, taken after a fixed pause.
    QTest::qWait(350);
    snapshot(view, QStringLiteral("app-preview-save-failed-tr"));
    // English is restored at the end of the test.
    model->setLanguage(VornLanguage::en);
}
