#include "windows/bubble/BubbleView.h"

#include "ui/Symbol.h"
#include "ui/WindowLevel.h"
#include "windows/bubble/BubbleGeometry.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>

QColor BubbleView::rimColor() {
    return QColor::fromRgbF(1, 1, 1, 0.95f);
}

QColor BubbleView::backgroundColor() {
    return QColor::fromRgbF(0.12f, 0.12f, 0.12f, 1);
}

const QString& BubbleView::toolTipText() {
    static const QString text = QStringLiteral("Drag to move · Right-click for shape & size");
    return text;
}

BubbleView::BubbleView(QWidget* parent)
    : QWidget(parent) {
    // Nothing is painted outside the outline, not even a background, also when the view is
    // grabbed or shown on its own.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setCursor(Qt::OpenHandCursor);
    setToolTip(toolTipText());
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void BubbleView::setShape(BubbleShape shape) {
    if (shape == m_shape)
        return;
    m_shape = shape;
    update();
    emit outlineChanged();
}

void BubbleView::setPlaceholder(bool shown) {
    if (shown == m_placeholderShown)
        return;
    m_placeholderShown = shown;
    update();
}

void BubbleView::setPicture(const QImage& picture) {
    m_picture = picture;
    update();
}

double BubbleView::cornerRadius() const {
    return BubbleGeometry::cornerRadius(m_shape, QSizeF(size()));
}

QPainterPath BubbleView::outline() const {
    QPainterPath path;
    const double radius = cornerRadius();
    path.addRoundedRect(QRectF(rect()), radius, radius);
    return path;
}

void BubbleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QPainterPath shapePath = outline();
    painter.fillPath(shapePath, backgroundColor());
    if (m_placeholderShown) {
        const Symbol placeholder = symbol(QStringLiteral("video.slash.fill"), placeholderSymbolSize);
        QRectF target(QPointF(), placeholder.size());
        target.moveCenter(QRectF(rect()).center());
        placeholder.paint(painter, target, QColor::fromRgbF(1, 1, 1, 0.5f));
    } else if (!m_picture.isNull()) {
        paintPicture(painter, shapePath);
    }
    // The rim lies inside the outline, like a border drawn within the bounds.
    const double inset = rimWidth / 2;
    const double radius = std::max(cornerRadius() - inset, 0.0);
    painter.setPen(QPen(rimColor(), rimWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
}

void BubbleView::paintPicture(QPainter& painter, const QPainterPath& shapePath) const {
    // Aspect fill: scaled to cover the whole bubble, centred, the overflow cropped by the
    // outline; mirrored left to right, as people expect to see themselves.
    const double width = this->width();
    const double height = this->height();
    const double scale = std::max(width / m_picture.width(), height / m_picture.height());
    const double offsetX = (width - m_picture.width() * scale) / 2;
    const double offsetY = (height - m_picture.height() * scale) / 2;
    QTransform placement;
    placement.translate(width - offsetX, offsetY);
    placement.scale(-scale, scale);
    QBrush brush(m_picture);
    brush.setTransform(placement);
    // Filling the outline with the picture keeps the edge antialiased, which a clip would not.
    painter.fillPath(shapePath, brush);
}

void BubbleView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit outlineChanged();
}

void BubbleView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    event->accept();
    QWidget* bubbleWindow = window();
    QWindow* handle = bubbleWindow->windowHandle();
    // A window that bypasses the window manager is never moved by it, though Qt would still ask.
    if (handle && !bypassesWindowManager(bubbleWindow) && handle->startSystemMove())
        return;
    // The window manager does not move windows for us: follow the pointer ourselves.
    m_draggingByHand = true;
    m_dragStartGlobal = event->globalPosition().toPoint();
    m_dragStartWindow = bubbleWindow->pos();
}

void BubbleView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!m_draggingByHand)
        return;
    window()->move(m_dragStartWindow + (event->globalPosition().toPoint() - m_dragStartGlobal));
}

void BubbleView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton)
        m_draggingByHand = false;
}

void BubbleView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    popUpMenu(event->globalPos());
}

QMenu* BubbleView::popUpMenu(const QPoint& globalPosition) {
    if (!m_menuProvider)
        return nullptr;
    std::unique_ptr<QMenu> menu = m_menuProvider();
    if (!menu)
        return nullptr;
    if (m_openMenu)
        m_openMenu->close();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_openMenu = menu.release();
    m_openMenu->popup(globalPosition);
    return m_openMenu;
}
