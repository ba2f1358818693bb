/*
 * Stretches each view over the container's rectangle less that view's own insets. The views do not
 * share out space and may overlap, so the size hints take the largest need instead of a sum.
 */
#include "ui/PinLayout.h"

#include <QWidget>

PinLayout::PinLayout(QWidget* container)
    : QLayout(container) {
    setContentsMargins(0, 0, 0, 0);
}

PinLayout::~PinLayout() {
    // Deletes the layout items only; the widgets belong to their parent.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void PinLayout::addPinned(QWidget* widget, const QMargins& insets) {
    // Makes the widget a child of the container, which a bare QWidgetItem would not do.
    addChildWidget(widget);
    m_entries.append({new QWidgetItem(widget), insets});
    invalidate();
}

QMargins PinLayout::insetsOf(const QWidget* widget) const {
    for (const Entry& e : m_entries)
        if (e.item->widget() == widget)
            return e.insets;
    // An unknown widget reads the same as one pinned without insets.
    return {};
}

void PinLayout::addItem(QLayoutItem* item) {
    m_entries.append({item, QMargins()});
}

QLayoutItem* PinLayout::itemAt(int index) const {
    return index >= 0 && index < m_entries.size() ? m_entries[index].item : nullptr;
}

QLayoutItem* PinLayout::takeAt(int index) {
    if (index < 0 || index >= m_entries.size())
        return nullptr;
    return m_entries.takeAt(index).item;
}

int PinLayout::count() const {
    return static_cast<int>(m_entries.size());
}

void PinLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    for (const Entry& e : m_entries)
        e.item->setGeometry(rect.marginsRemoved(e.insets));
}

QSize PinLayout::sizeHint() const {
    // Width and height grow separately: a view of 30 by 30 with insets of 5 asks for 40 by 40.
    QSize s(0, 0);
    for (const Entry& e : m_entries)
        s = s.expandedTo(e.item->sizeHint().grownBy(e.insets));
    return s;
}

QSize PinLayout::minimumSize() const {
    QSize s(0, 0);
    for (const Entry& e : m_entries)
        s = s.expandedTo(e.item->minimumSize().grownBy(e.insets));
    return s;
}
