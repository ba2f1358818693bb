#pragma once

#include <QLayout>
#include <QList>
#include <QMargins>

// Pins each of its widgets to all four edges of the container, each with insets of its own;
// later widgets lie on top of earlier ones.
class PinLayout final : public QLayout {
    Q_OBJECT
public:
    explicit PinLayout(QWidget* container);
    ~PinLayout() override;

    void addPinned(QWidget* widget, const QMargins& insets);
    QMargins insetsOf(const QWidget* widget) const;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    struct Entry {
        QLayoutItem* item;
        QMargins insets;
    };
    QList<Entry> m_entries;
};
