/*
 * Draws a round symbol button from a few stored values: tint, hover colour, hover flag and symbol.
 * The setters and the enter and leave handlers change one value and ask for a repaint; paintEvent
 * then layers circle, symbol and focus ring. The accessible texts hang on the tool-tip's change
 * event, so they follow later changes too.
 */
#include "ui/IconButton.h"

#include "ui/FocusRing.h"

#include <QEvent>
#include <QPainter>
#include <QRegularExpression>

namespace {
constexpr qreal kSymbolPointSize = 13;
constexpr float kDisabledSymbolAlpha = 0.35f;
} // namespace

IconButton::IconButton(const QString& symbolName, const QString& tooltip, const QColor& tint, int size,
                       QWidget* parent)
    : QAbstractButton(parent)
    , m_tint(tint)
    , m_size(size) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    // Sends ToolTipChange at once, so event() has set the accessible name before the constructor
    // ends.
    setToolTip(tooltip);
    setFixedSize(size, size);
    setSymbol(symbolName);
}

void IconButton::setSymbol(const QString& name) {
    m_symbolName = name;
    m_symbol = symbol(name, kSymbolPointSize, QFont::Bold);
    update();
}

void IconButton::setTint(const QColor& tint) {
    m_tint = tint;
    update();
}

void IconButton::setHoverColor(const QColor& color) {
    m_hoverColor = color;
    update();
}

QColor IconButton::backgroundColor() const {
    return m_hovering ? m_hoverColor : QColor(Qt::transparent);
}

QColor IconButton::symbolColor() const {
    if (isEnabled())
        return m_tint;
    QColor c = m_tint;
    // Scales the tint's own alpha instead of replacing it: 0.8 becomes 0.28.
    c.setAlphaF(c.alphaF() * kDisabledSymbolAlpha);
    return c;
}

QSize IconButton::sizeHint() const {
    return QSize(m_size, m_size);
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor bg = backgroundColor();
    if (bg.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        p.drawEllipse(QRectF(rect()));
    }
    if (m_symbol) {
        const QSizeF s = m_symbol.size();
        // Centres the symbol: one 14 wide in a 30 wide button starts at x = 8.
        const QRectF target(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), s);
        m_symbol.paint(p, target, symbolColor());
    }
    if (showsFocusRing(this))
        drawFocusRing(p, QRectF(rect()), width() / 2.0);
}

QString IconButton::accessibleNameFor(const QString& toolTip) {
    // Matches only a last pair of parentheses without others inside: "Stop (now) (Ctrl+Alt+R)"
    // becomes "Stop (now)".
    static const QRegularExpression trailingShortcut(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    return QString(toolTip).remove(trailingShortcut);
}

bool IconButton::event(QEvent* event) {
    if (event->type() == QEvent::ToolTipChange) {
        setAccessibleName(accessibleNameFor(toolTip()));
        setAccessibleDescription(toolTip());
    }
    return QAbstractButton::event(event);
}

void IconButton::mousePressEvent(QMouseEvent* event) {
    // Clears the window's keyboard mark before the base class handles the press, so a click leaves
    // no ring.
    pointerTookFocus(this);
    QAbstractButton::mousePressEvent(event);
}

void IconButton::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}
