#pragma once

#include "ui/Symbol.h"

#include <QAbstractButton>
#include <QColor>

// A circular button showing one tinted symbol; its background lights up under the mouse. It has
// no text, so its tool-tip also names it for screen readers (without a trailing shortcut in
// parentheses, which goes to the description), and it shows a focus ring when tabbed to.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    // The symbol (point size 13, bold) in tint on a circle size wide; the tool-tip is required.
    IconButton(const QString& symbolName, const QString& tooltip, const QColor& tint = Qt::white,
               int size = 30, QWidget* parent = nullptr);

    // Replaces the symbol (point size 13, bold).
    void setSymbol(const QString& name);
    QString symbolName() const { return m_symbol.name().isEmpty() ? m_symbolName : m_symbol.name(); }
    const Symbol& currentSymbol() const { return m_symbol; }

    QColor tint() const { return m_tint; }
    void setTint(const QColor& tint);
    bool isHovering() const { return m_hovering; }
    QColor hoverColor() const { return m_hoverColor; }
    void setHoverColor(const QColor& color);
    // What the circle is filled with now: hoverColor while hovering, else fully clear.
    QColor backgroundColor() const;
    // The symbol's colour now; disabled buttons draw it dimmed.
    QColor symbolColor() const;

    QSize sizeHint() const override;

    // "Pause (Ctrl+Alt+P)" is named "Pause".
    static QString accessibleNameFor(const QString& toolTip);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbolName;
    Symbol m_symbol;
    QColor m_tint;
    QColor m_hoverColor = QColor::fromRgbF(1, 1, 1, 0.14f);
    bool m_hovering = false;
    int m_size;
};
