/*
 * Tests for the design layer's shape paths, mnemonic escaping, text that keeps file paths from
 * breaking, and font sizing. Shapes are checked by bounding boxes and point containment against a
 * rectangle; text is checked by wrapping it at many widths and asking which line holds given
 * characters. Font checks compare advances, point-size ratios and resolved pixel sizes rather than
 * absolute values.
 */
#include "VornPainting.h"
#include "VornTestUI.h"
#include "VornTypography.h"

#include <QFontInfo>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(VornRoundedRectPath, CornersAreCutAndTheShapeStaysInsideItsRectangle) {
    const QRectF rect(10, 20, 120, 40);
    // Radii cover none, small, just under and exactly half the 40 height, and far larger, so the
    // corner must clamp without spilling out.
    for (const double radius : {0.0, 4.0, 9.0, 19.9, 20.0, 500.0}) {
        SCOPED_TRACE(radius);
        const QPainterPath path = vornRoundedRectPath(rect, radius);
        // The 0.01 margin allows for curve approximation in the path's bounding box.
        EXPECT_TRUE(rect.adjusted(-0.01, -0.01, 0.01, 0.01).contains(path.boundingRect()));
        EXPECT_NEAR(path.boundingRect().width(), rect.width(), 0.01);
        EXPECT_TRUE(path.contains(rect.center()));
        // A point half a pixel in from the corner is inside only when the corners are square.
        EXPECT_EQ(path.contains(rect.topLeft() + QPointF(0.5, 0.5)), radius == 0.0);
    }
    // A continuous corner starts bending further along the edge than a circular arc of the same radius.
    const QPainterPath continuous = vornRoundedRectPath(rect, 10);
    QPainterPath circular;
    circular.addRoundedRect(rect, 10, 10);
    // Relative to the corner this point sits 1.7 and 9.65 from the arc centre at (10, 10), a
    // distance of about 9.8, just inside a circular radius of 10.
    const QPointF alongTheEdge = rect.topLeft() + QPointF(8.3, 0.35);
    EXPECT_TRUE(circular.contains(alongTheEdge));
    EXPECT_FALSE(continuous.contains(alongTheEdge));
}

TEST(VornRoundedRectPath, BadSizesGiveAnEmptyShapeInsteadOfGarbage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Zero, negative and infinite widths all give an empty path, and so does a negative height for
    // the capsule.
    EXPECT_TRUE(vornRoundedRectPath(QRectF(0, 0, 0, 10), 4).isEmpty());
    EXPECT_TRUE(vornRoundedRectPath(QRectF(0, 0, -20, 10), 4).isEmpty());
    EXPECT_TRUE(vornRoundedRectPath(QRectF(0, 0, inf, 10), 4).isEmpty());
    EXPECT_TRUE(vornCapsulePath(QRectF(0, 0, 10, -1)).isEmpty());
    // A radius that is negative or not a number draws square corners.
    EXPECT_TRUE(vornRoundedRectPath(QRectF(0, 0, 20, 10), -3).contains(QPointF(0.2, 0.2)));
    // A NaN radius fails every comparison, yet still yields a full square corner.
    EXPECT_TRUE(vornRoundedRectPath(QRectF(0, 0, 20, 10), nan).contains(QPointF(0.2, 0.2)));
}

TEST(VornMnemonic, AmpersandsAreShownNotReadAsMarkers) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"Send Feedback & Ideas", "Send Feedback && Ideas"},
        {"&&", "&&&&"},
        {"&File", "&&File"},
        {"", ""},
        {"no marker", "no marker"},
    };
    for (const auto& c : cases) {
        // Each ampersand is doubled: "&&" becomes four, and "&File" no longer marks F as a
        // shortcut.
        EXPECT_EQ(vornEscapeMnemonic(c.in), c.out) << c.in.toStdString();
    }
}

// A path in a wrapping text stays on one line at every width, while the words around it still
// wrap; the joiners draw nothing and take nothing away, and a text without a path is left alone.
TEST(VornKeepPathsWhole, APathIsNeverBrokenInsideAndTheWordsStillWrap) {
    const struct {
        QString text;
        QString path;
    } paths[] = {
        {QStringLiteral("Files sent from phones or PCs are verified with SHA-256 and saved into ~/Downloads/VornSled."),
         QStringLiteral("~/Downloads/VornSled.")},
        {QStringLiteral("Telefon veya PC'lerden gelen dosyalar SHA-256 ile doğrulanıp ~/Downloads/VornSled klasörüne "
                        "kaydedilir."),
         QStringLiteral("~/Downloads/VornSled")},
        {QStringLiteral("/srv/backups/2024-06/site-backup.tar.gz could not be read"),
         QStringLiteral("/srv/backups/2024-06/site-backup.tar.gz")},
        {QStringLiteral("Kaydedildi: /home/ayşe/Belgeler/proje-notları_v2/özet.md dosyası yeniden açıldı"),
         QStringLiteral("/home/ayşe/Belgeler/proje-notları_v2/özet.md")},
    };
    const QFont font = vornFont(VornTextStyle::caption);
    const QFontMetricsF metrics(font);
    for (const auto& c : paths) {
        SCOPED_TRACE(c.text.toStdString());
        const QString kept = vornKeepPathsWhole(c.text);
        // Removing the U+2060 joiners gives back the input exactly, so nothing else was changed.
        EXPECT_EQ(QString(kept).remove(QChar(0x2060)), c.text);
        // The joiners must add no width, within 0.01 of a pixel.
        EXPECT_NEAR(metrics.horizontalAdvance(kept), metrics.horizontalAdvance(c.text), 0.01);
        // The path run through the same function gives the exact joined form to look for inside
        // the whole text.
        const QString joined = vornKeepPathsWhole(c.path);
        const qsizetype start = kept.indexOf(joined);
        ASSERT_GE(start, 0);
        const qsizetype last = start + joined.size() - 1;
        bool wrapped = false;
        // Widths from 20 up to ten past the full width in steps of 3; at every one the path's
        // first and last characters must share a line.
        for (double width = 20; width <= metrics.horizontalAdvance(c.text) + 10; width += 3) {
            const auto lines = vornWrappedLines(kept, font, width);
            EXPECT_EQ(vornLineHolding(lines, start), vornLineHolding(lines, last)) << "at width " << width;
            // More than two lines means the words around the path were wrapped too, not just the
            // path moved whole.
            wrapped = wrapped || lines.size() > 2;
        }
        EXPECT_TRUE(wrapped) << "the words around the path never wrapped";
        // Without the joiners the same path does break inside at some width.
        bool plainBreaksInside = false;
        const qsizetype plainStart = c.text.indexOf(c.path);
        // The control: the same text without joiners must break inside the path at some width, or
        // the first check proves nothing.
        for (double width = 20; width <= metrics.horizontalAdvance(c.text) && !plainBreaksInside; width += 3) {
            const auto lines = vornWrappedLines(c.text, font, width);
            plainBreaksInside = vornLineHolding(lines, plainStart) != vornLineHolding(lines, plainStart + c.path.size() - 1);
        }
        EXPECT_TRUE(plainBreaksInside) << "the path breaks nowhere even without joiners";
    }
    // Texts with no path, including empty text, slashes between words, a URL and repeated spaces,
    // come back unchanged.
    for (const QString& plain : {QString(), QStringLiteral("Windows/Android/Linux devices download them"),
                                 QStringLiteral("https://example.org/a/b and SHA-256"), QStringLiteral("  two  spaces ")}) {
        EXPECT_EQ(vornKeepPathsWhole(plain), plain) << plain.toStdString();
    }
}

// Design sizes are device-independent pixels, fractions included, and the styles keep their order.
TEST(VornTypography, SizesArePixelsAndFractionsSurvive) {
    const QFontMetricsF twelve(vornFont(12));
    const QFontMetricsF twelveAndAHalf(vornFont(12.5));
    const QFontMetricsF thirteen(vornFont(13));
    const QString sample = QStringLiteral("Sled transfers every file");
    // A 12 pixel font must draw narrower than 13, and 12.5 no wider than 13, so the fraction is
    // not rounded up.
    EXPECT_LT(twelve.horizontalAdvance(sample), thirteen.horizontalAdvance(sample));
    EXPECT_LE(twelveAndAHalf.horizontalAdvance(sample), thirteen.horizontalAdvance(sample));
    // Point sizes keep the same ratio as the design sizes: 12.5 over 10 is 1.25 and 26 over 13 is
    // 2.
    EXPECT_NEAR(vornFont(12.5).pointSizeF() / vornFont(10).pointSizeF(), 1.25, 1e-9);
    EXPECT_NEAR(vornFont(26).pointSizeF() / vornFont(13).pointSizeF(), 2.0, 1e-9);
    // A design size of 20 resolves to a 20 pixel font.
    EXPECT_EQ(QFontInfo(vornFont(20)).pixelSize(), 20);
    EXPECT_EQ(vornFont(VornTextStyle::headline).weight(), QFont::DemiBold);
    EXPECT_EQ(vornFont(VornTextStyle::body).weight(), QFont::Normal);
    EXPECT_EQ(QFontInfo(vornFont(12, QFont::Normal, VornFontDesign::monospaced)).family(), QStringLiteral("DejaVu Sans Mono"));
    // Sizes that make no sense fall back to the smallest one instead of Qt's default.
    for (const double bad : {0.0, -4.0, std::numeric_limits<double>::quiet_NaN()}) {
        // Zero, negative and NaN sizes still give a positive size, below that of size 2.
        EXPECT_GT(vornFont(bad).pointSizeF(), 0.0);
        EXPECT_LT(vornFont(bad).pointSizeF(), vornFont(2).pointSizeF());
    }
}
