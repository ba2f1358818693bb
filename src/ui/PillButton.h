#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QString>

// A pill-shaped push button in a solid colour with a white title and an optional white symbol
// before it. Lighter under the mouse, pale when disabled, pointing-hand cursor.
class PillButton : public QPushButton {
    Q_OBJECT
public:
    PillButton(const QString& title, const QColor& color, const QString& icon = QString(), int height = 40,
               qreal fontSize = 14, QWidget* parent = nullptr);

    // Replaces the title, with the symbol named by iconName() before it when that symbol exists.
    void setTitle(const QString& title, qreal fontSize = 14);
    QString title() const { return m_title; }
    // The composed title: U+FFFC standing for the symbol, two spaces, then the title; the title
    // alone when there is no symbol.
    QString composedTitle() const;
    bool showsIcon() const { return !m_iconImage.isNull(); }

    QColor fill() const { return m_fill; }
    void setFill(const QColor& fill);
    bool isHovering() const { return m_hovering; }
    QString iconName() const { return m_iconName; }
    void setIconName(const QString& name);

    // The colour the pill is painted in now: hover blend 12 % towards white, 0.45 alpha disabled,
    // darkened where the white title would otherwise fall below 4.5 : 1.
    QColor currentColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QColor m_fill;
    bool m_hovering = false;
    QString m_iconName;
    QString m_title;
    QFont m_titleFont;
    QPixmap m_iconImage;
    int m_height;
};
