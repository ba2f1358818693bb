#pragma once

#include <QAccessibleWidget>

#include <vector>

class SegmentedControl;

// What screen readers see of a SegmentedControl: a group named like the control (its form
// row's label), its value the selected segment, one radio button per segment that can be
// pressed. Qt creates it on demand through the factory.
class SegmentedControlAccessible final : public QAccessibleWidget {
public:
    explicit SegmentedControlAccessible(SegmentedControl* control);
    ~SegmentedControlAccessible() override;

    static void installFactory();
    // Tells assistive technologies which segments lost and gained the selection.
    static void selectionChanged(SegmentedControl* control, int previous, int selected);
    // Puts the readers' focus on the chosen segment (the control has the keyboard's).
    static void focusMoved(SegmentedControl* control);

    QAccessible::Role role() const override { return QAccessible::Grouping; }
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    SegmentedControl* control() const;

    mutable std::vector<QAccessible::Id> m_children;
};
