#pragma once

#include <QComboBox>

// A pop-up whose closed face shortens a long title in the middle ("Logitech B…Microphone"), so
// that both the maker and the kind stay readable in a narrow panel; the open list and the
// tool-tip show every title whole.
class ElidedPopup final : public QComboBox {
    Q_OBJECT
public:
    explicit ElidedPopup(QWidget* parent = nullptr);

    // The current title as the closed pop-up shows it.
    QString shownText() const;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect() const;
};
