#pragma once

// Helpers for interface tests (header-only: only tests that link Qt include it).

#include <QColor>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

// Renders the widget (resized to `size`, or to its size hint) into an opaque black image, so
// translucent fills have known values: white at opacity a reads as 255 * a in every channel.
inline QImage vornRenderOnBlack(QWidget& widget, QSize size = QSize()) {
    widget.ensurePolished();
    widget.resize(size.isValid() ? size : widget.sizeHint());
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The folder of the pictures a person can look at after a run.
inline QString vornArtefactsDirectory() {
#ifdef VORN_TEST_ARTEFACTS_DIR
    return QStringLiteral(VORN_TEST_ARTEFACTS_DIR);
#else
    return QDir::current().filePath(QStringLiteral("artefacts"));
#endif
}

// Saves `image` as <artefacts>/<name>.png and returns the path (empty when it could not be written).
inline QString vornSaveArtefact(const QImage& image, const QString& name) {
    const QString directory = vornArtefactsDirectory();
    if (!QDir().mkpath(directory)) {
        return {};
    }
    const QString path = QDir(directory).filePath(name + QStringLiteral(".png"));
    return image.save(path, "PNG") ? path : QString();
}

// Each channel within `tolerance` of the expected colour (alpha ignored: the image is opaque).
inline bool vornColorNear(const QColor& actual, const QColor& expected, int tolerance = 2) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// What white at `opacity` over black reads as.
inline QColor vornWhiteOverBlack(double opacity) {
    const int level = int(opacity * 255.0 + 0.5);
    return QColor(level, level, level);
}

// The lines a wrapping text is drawn on at `width`, each with the index of its first character in
// `text`: laid out as QPainter::drawText lays out Qt::TextWordWrap, which a word-wrapping plain
// QLabel draws and measures with. `height` receives the height the lines take.
struct VornWrappedLine {
    qsizetype start;
    QString text;
};
inline std::vector<VornWrappedLine> vornWrappedLines(const QString& text, const QFont& font, double width,
                                                     double* height = nullptr) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    std::vector<VornWrappedLine> lines;
    double total = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        total += line.leading() + line.height();
        lines.push_back({line.textStart(), text.mid(line.textStart(), line.textLength())});
    }
    layout.endLayout();
    if (height != nullptr) {
        *height = total;
    }
    return lines;
}

// The index of the line holding the character at `index` (-1 when none does).
inline int vornLineHolding(const std::vector<VornWrappedLine>& lines, qsizetype index) {
    for (std::size_t line = 0; line < lines.size(); ++line) {
        if (index >= lines[line].start && index < lines[line].start + lines[line].text.size()) {
            return static_cast<int>(line);
        }
    }
    return -1;
}
