#include "ui/Palette.h"

#include "ui/Contrast.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <QWidget>

#include <cmath>

QColor primaryLabelColor() {
    return QColor::fromRgbF(1, 1, 1, 0.85f);
}
QColor secondaryLabelColor() {
    return QColor::fromRgbF(1, 1, 1, 0.55f);
}
QColor tertiaryLabelColor() {
    return QColor::fromRgbF(1, 1, 1, 0.50f);
}
QColor separatorColor() {
    return QColor::fromRgbF(1, 1, 1, 0.10f);
}
QColor systemRed() {
    return QColor(255, 69, 58);
}
QColor destructiveButtonTextColor() {
    // Fusion paints a button in a gradient above the palette's Button colour, lighter still under
    // the pointer: legible on the lightest of them.
    return withContrast(systemRed(), darkPalette().color(QPalette::Button).lighter(150), 4.5);
}
QColor systemGreen() {
    return QColor(48, 209, 88);
}
QColor systemYellow() {
    return QColor(255, 214, 10);
}

QFont systemFont(qreal size, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    // Point sizes go through the screen's logical DPI; the kit's sizes are logical pixels.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Falls back to 96 when there is no screen or it reports no usable DPI, which also avoids
    // dividing by zero.
    const qreal dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    // At 96 DPI a size of 12 becomes 9 points, at 120 DPI 7.2; Qt scales either back to 12 pixels.
    font.setPointSizeF(size * 72.0 / dpi);
    font.setWeight(weight);
    return font;
}

QFont monospacedDigitFont(qreal size, QFont::Weight weight) {
    QFont font = systemFont(size, weight);
    // Common UI fonts already draw digits of one width; otherwise a running clock would jitter,
    // so fall back to the fixed-width system font.
    const QFontMetricsF fm(font);
    const qreal zero = fm.horizontalAdvance(QLatin1Char('0'));
    for (char d = '1'; d <= '9'; ++d) {
        // One digit that differs from zero by more than a hundredth of a pixel is enough to give
        // up the UI font.
        if (std::abs(fm.horizontalAdvance(QLatin1Char(d)) - zero) > 0.01) {
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            // Copies the size already converted to points; passing it through systemFont again
            // would shrink it twice.
            fixed.setPointSizeF(font.pointSizeF());
            fixed.setWeight(weight);
            return fixed;
        }
    }
    return font;
}

namespace {
QStyle* fusionStyle() {
    // QWidget::setStyle does not take ownership, so the windows share this one instance, created
    // on first use.
    static QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")); // lives as long as the process
    return fusion;
}
} // namespace

QPalette darkPalette() {
    QPalette p;
    const QColor base(30, 30, 34), window_(40, 39, 46), text(235, 235, 240), disabled(120, 120, 128);
    p.setColor(QPalette::Window, window_);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window_);
    p.setColor(QPalette::ToolTipBase, QColor(50, 50, 56));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(58, 57, 66));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(80, 80, 90));
    p.setColor(QPalette::Midlight, QColor(66, 66, 74));
    p.setColor(QPalette::Mid, QColor(46, 46, 52));
    p.setColor(QPalette::Dark, QColor(20, 20, 24));
    p.setColor(QPalette::Shadow, Qt::black);
    // The same components as Brand::accent, written out here; changing one does not change the
    // other.
    p.setColor(QPalette::Highlight, QColor::fromRgbF(0.42f, 0.30f, 0.98f));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(150, 130, 255));
    // Must follow the calls above: setColor without a group writes every group, so it would
    // overwrite these disabled colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

void applyDarkPalette(QWidget* window) {
    // If the factory has no Fusion style, the window keeps its style and still gets the palette.
    if (QStyle* fusion = fusionStyle())
        window->setStyle(fusion);
    window->setPalette(darkPalette());
}

void applyDarkAppearance() {
    QApplication::setStyle(QStringLiteral("Fusion")); // owned by the application
    QApplication::setPalette(darkPalette());
    // Tool-tips keep a palette of their own, taken before the application's was set.
    QToolTip::setPalette(darkPalette());
}
