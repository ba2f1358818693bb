#pragma once

#include <QLabel>

// A one-line, non-selectable label that cuts its text off at the tail ("…") when it is too
// narrow, instead of pushing its layout wider; hovering a cut-off text shows all of it.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString& text, QWidget* parent = nullptr);

    void setTextColor(const QColor& color);
    QColor textColor() const;
    // The text as painted at the current width.
    QString displayedText() const;

    QSize minimumSizeHint() const override;

    bool isElided() const { return displayedText() != text(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
