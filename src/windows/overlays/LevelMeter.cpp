#include "windows/overlays/LevelMeter.h"

#include "ui/Palette.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {
constexpr float kRedAbove = 0.9f;
constexpr qreal kStub = 0.04;
constexpr qreal kRadius = 3;
} // namespace

LevelMeter::LevelMeter(QWidget* parent)
    : QWidget(parent) {
    setFixedSize(6, 22);
    setToolTip(QStringLiteral("Microphone level"));
    setAccessibleName(QStringLiteral("Microphone level"));
    installAccessibility();
}

double LevelMeter::accessibleValue() const { return std::round(std::clamp(m_level, 0.0f, 1.0f) * 100); }

QString LevelMeter::accessibleValueText() const {
    if (showsNoSound())
        return QStringLiteral("no sound");
    return QString::number(int(accessibleValue())) + QStringLiteral(" %");
}

void LevelMeter::setLevel(float level) {
    if (showsNoSound() != (level < 0))
        setToolTip(level < 0 ? QStringLiteral("No sound is coming from the microphone")
                             : QStringLiteral("Microphone level"));
    m_level = level;
    update();
}

QColor LevelMeter::barColor(float level) {
    return level > kRedAbove ? systemRed() : systemGreen();
}

// NaN counts as silence, and the clamp bounds the result to 4 to 100 % of the height. In the 22 px
// meter, 0.5 gives 11 px and 0 gives 0.88 px.
qreal LevelMeter::barHeight(float level, qreal height) {
    qreal l = std::isnan(level) ? 0.0 : static_cast<qreal>(level);
    l = std::max(std::min(l, 1.0), kStub);
    return height * l;
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF bounds(rect());
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.15f));
    if (showsNoSound()) {
        p.setPen(QPen(systemYellow(), 1.5));
        p.drawRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75), kRadius, kRadius);
        return;
    }
    p.drawRoundedRect(bounds, kRadius, kRadius);
    const qreal h = barHeight(m_level, bounds.height());
    p.setBrush(barColor(m_level));
    p.drawRoundedRect(QRectF(0, bounds.height() - h, bounds.width(), h), kRadius, kRadius);
}
