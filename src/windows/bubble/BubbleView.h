#pragma once

#include "settings/BubbleShape.h"

#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include <QMenu>

// The whole content of the camera bubble: the live picture filling the shape (mirrored like a
// mirror, covering the shape and cropped), a white rim, a grey background while there is no
// picture, and a crossed-out camera instead of the picture when there is no camera to show.
// Pressing anywhere drags the window; a right-click opens the menu from the menu provider.
// Main thread only.
class BubbleView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double rimWidth = 3;
    static constexpr double placeholderSymbolSize = 28;
    static QColor rimColor();
    static QColor backgroundColor();
    static const QString& toolTipText();

    // Builds a menu for one right-click; the view shows it and deletes it once it closes.
    using MenuProvider = std::function<std::unique_ptr<QMenu>()>;

    explicit BubbleView(QWidget* parent = nullptr);

    BubbleShape shape() const { return m_shape; }
    // The corners follow at once, without an animation.
    void setShape(BubbleShape shape);

    const MenuProvider& menuProvider() const { return m_menuProvider; }
    void setMenuProvider(MenuProvider provider) { m_menuProvider = std::move(provider); }

    bool isPlaceholderShown() const { return m_placeholderShown; }
    void setPlaceholder(bool shown);

    // The latest picture from the camera; it stays until the next one, also when the camera
    // stops.
    const QImage& picture() const { return m_picture; }
    void setPicture(const QImage& picture);

    double cornerRadius() const;
    // The shape's outline in the view's coordinates.
    QPainterPath outline() const;

    // Shows the provider's menu at a global position and returns it; nothing without a
    // provider or when it returns no menu.
    QMenu* popUpMenu(const QPoint& globalPosition);
    QMenu* openMenu() const { return m_openMenu; }

signals:
    // The outline changed (shape or size), so a window shape cut from it must be renewed.
    void outlineChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void paintPicture(QPainter& painter, const QPainterPath& outline) const;

    BubbleShape m_shape = BubbleShape::circle;
    MenuProvider m_menuProvider;
    bool m_placeholderShown = false;
    QImage m_picture;
    QPointer<QMenu> m_openMenu;
    // A drag the window system could not take over: where the press was, and the window then.
    bool m_draggingByHand = false;
    QPoint m_dragStartGlobal;
    QPoint m_dragStartWindow;
};
