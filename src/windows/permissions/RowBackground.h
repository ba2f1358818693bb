#pragma once

#include <QColor>
#include <QWidget>

// A rounded, faintly lit plate behind one row of the permissions window.
class RowBackground final : public QWidget {
    Q_OBJECT
public:
    explicit RowBackground(QWidget* parent = nullptr);

    static QColor fill() { return QColor::fromRgbF(1, 1, 1, 0.06f); }
    static constexpr qreal cornerRadius = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
};
