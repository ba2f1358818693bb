#include "ui/PillButton.h"

#include "ui/Contrast.h"
#include "ui/FocusRing.h"
#include "ui/Palette.h"
#include "ui/Symbol.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>

namespace {
constexpr qreal kHoverBlend = 0.12;
// What body text needs against its background to be read by people with low vision.
constexpr qreal kTitleContrast = 4.5;
constexpr float kDisabledAlpha = 0.45f;
const QString kIconGap = QStringLiteral("  ");

QColor blendTowardsWhite(const QColor& c, qreal fraction) {
    const QColor rgb = c.toRgb();
    // Moves each channel part of the way to 1 and keeps alpha: at 0.12, a channel of 0.42 becomes
    // about 0.49, and 1 stays 1.
    return QColor::fromRgbF(rgb.redF() + (1 - rgb.redF()) * fraction,
                            rgb.greenF() + (1 - rgb.greenF()) * fraction,
                            rgb.blueF() + (1 - rgb.blueF()) * fraction, rgb.alphaF());
}
} // namespace

PillButton::PillButton(const QString& title, const QColor& color, const QString& icon, int height,
                       qreal fontSize, QWidget* parent)
    : QPushButton(parent)
    , m_fill(color)
    , m_iconName(icon)
    , m_height(height) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setTitle(title, fontSize);
}

void PillButton::setTitle(const QString& title, qreal fontSize) {
    m_title = title;
    m_titleFont = systemFont(fontSize, QFont::DemiBold);
    // Cleared first, so that an empty or unknown icon name leaves no earlier icon behind;
    // showsIcon tests just this pixmap.
    m_iconImage = QPixmap();
    if (!m_iconName.isEmpty()) {
        const Symbol glyph = symbol(m_iconName, fontSize, QFont::Bold);
        if (glyph)
            m_iconImage = glyph.pixmap(Qt::white, devicePixelRatioF());
    }
    setText(composedTitle());
    // The plain title, so that screen readers are not given the placeholder character in the
    // button's text.
    setAccessibleName(title);
    updateGeometry();
    update();
}

QString PillButton::composedTitle() const {
    return showsIcon() ? QString(QChar(0xFFFC)) + kIconGap + m_title : m_title;
}

void PillButton::setFill(const QColor& fill) {
    m_fill = fill;
    repaint();
}

void PillButton::setIconName(const QString& name) {
    // Only stores the name; the icon drawn changes at the next setTitle.
    m_iconName = name;
}

QColor PillButton::currentColor() const {
    if (!isEnabled()) {
        QColor c = m_fill;
        c.setAlphaF(kDisabledAlpha);
        return c;
    }
    // The title is white: the fill (and its lighter hover shade) is darkened where it needs to be
    // for the title to stay legible.
    const QColor fill = m_hovering ? blendTowardsWhite(m_fill, kHoverBlend) : m_fill;
    return withContrast(fill, Qt::white, kTitleContrast);
}

QSize PillButton::sizeHint() const {
    const QFontMetricsF fm(m_titleFont);
    qreal w = fm.horizontalAdvance(m_title);
    if (showsIcon())
        w += m_iconImage.deviceIndependentSize().width() + fm.horizontalAdvance(kIconGap);
    // The title sits between the two round caps.
    return QSize(qCeil(w + m_height), m_height);
}

QSize PillButton::minimumSizeHint() const {
    // A layout may squeeze the pill down to a circle; paintEvent shortens the title to fit.
    return QSize(m_height, m_height);
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(currentColor());
    const QRectF r = QRectF(rect());
    const qreal radius = std::min(r.height(), r.width()) / 2;
    p.drawRoundedRect(r, radius, radius);

    const QFontMetricsF fm(m_titleFont);
    const QSizeF icon = m_iconImage.deviceIndependentSize();
    const qreal gap = showsIcon() ? fm.horizontalAdvance(kIconGap) : 0;
    // Keeps at least half a radius free at each end: a pill of 160 by 40 has radius 20 and leaves
    // 140 for its content.
    const qreal available = r.width() - radius;
    const QString title =
        fm.elidedText(m_title, Qt::ElideRight, std::max<qreal>(0, available - icon.width() - gap));
    // Measured from the shortened title, so that what is really drawn gets centred.
    const qreal contentWidth = (showsIcon() ? icon.width() + gap : 0) + fm.horizontalAdvance(title);
    qreal x = (r.width() - contentWidth) / 2;
    // Centres the capitals, not the whole line height: with height 40 and capitals of 10, the
    // baseline is at 25 and they span 15 to 25.
    const qreal baseline = (r.height() + fm.capHeight()) / 2;
    if (showsIcon()) {
        // Centred on the capitals of the title, as an inline image at (capHeight − height) / 2.
        const qreal iconTop = baseline - fm.capHeight() / 2 - icon.height() / 2;
        p.drawPixmap(QPointF(x, iconTop), m_iconImage);
        x += icon.width() + gap;
    }
    p.setFont(m_titleFont);
    p.setPen(Qt::white);
    p.drawText(QPointF(x, baseline), title);
    if (showsFocusRing(this))
        drawFocusRing(p, r, radius);
}

void PillButton::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QPushButton::enterEvent(event);
}

void PillButton::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QPushButton::leaveEvent(event);
}

void PillButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange)
        repaint();
    QPushButton::changeEvent(event);
}

void PillButton::mousePressEvent(QMouseEvent* event) {
    pointerTookFocus(this);
    QPushButton::mousePressEvent(event);
}
