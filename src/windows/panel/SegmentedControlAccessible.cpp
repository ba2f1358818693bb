#include "windows/panel/SegmentedControlAccessible.h"

#include "ui/Accessibility.h"
#include "windows/panel/SegmentedControl.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// One segment, a radio button without a widget of its own.
class SegmentAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SegmentAccessible(SegmentedControl* control, int index)
        : m_control(control)
        , m_index(index) {}

    bool isValid() const override { return m_control && m_index < m_control->segmentCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_control ? m_control->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_control.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && m_control ? m_control->segmentName(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!m_control)
            return {};
        const QRect r = m_control->segmentRect(m_index);
        return QRect(m_control->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!m_control)
            return s;
        s.checkable = true;
        s.checked = m_control->selectedSegment() == m_index;
        // The keyboard's focus is on the chosen segment, as on a group of radio buttons.
        s.focusable = true;
        s.focused = s.checked && m_control->hasFocus();
        s.disabled = !m_control->isEnabled();
        s.invisible = !m_control->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // Takes the same path as a click, so the owner gets segmentTapped and a disabled control
        // ignores the press.
        if (name == pressAction() && m_control)
            m_control->choose(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<SegmentedControl> m_control;
    int m_index;
};

QAccessibleInterface* makeInterface(const QString& className, QObject* object) {
    // Qt offers objects of other classes to the factory too; a null result leaves them to the
    // other factories. The name check is what makes the cast below valid.
    if (className == QLatin1String("SegmentedControl") && object && object->isWidgetType())
        return new SegmentedControlAccessible(static_cast<SegmentedControl*>(object));
    return nullptr;
}

} // namespace

SegmentedControlAccessible::SegmentedControlAccessible(SegmentedControl* control)
    : QAccessibleWidget(control) {}

SegmentedControlAccessible::~SegmentedControlAccessible() {
    // Registered interfaces belong to Qt's registry and would stay there after the group is gone.
    for (QAccessible::Id id : m_children)
        QAccessible::deleteAccessibleInterface(id);
}

void SegmentedControlAccessible::installFactory() {
    static const bool installed = [] {
        // Qt asks the factory installed last first: this one goes over Lumora's general one.
        installAccessibility();
        QAccessible::installFactory(&makeInterface);
        return true;
    }();
    (void)installed;
}

void SegmentedControlAccessible::selectionChanged(SegmentedControl* control, int previous, int selected) {
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(control);
    if (!group)
        return;
    QAccessible::State checkedChanged;
    checkedChanged.checked = true;
    for (int index : {previous, selected}) {
        if (QAccessibleInterface* segment = index >= 0 ? group->child(index) : nullptr) {
            QAccessibleStateChangeEvent event(segment, checkedChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
    QAccessibleValueChangeEvent value(control, control->segmentName(selected));
    QAccessible::updateAccessibility(&value);
    if (control->hasFocus())
        focusMoved(control);
}

void SegmentedControlAccessible::focusMoved(SegmentedControl* control) {
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(control);
    const int selected = control->selectedSegment();
    if (QAccessibleInterface* segment = group && selected >= 0 ? group->child(selected) : nullptr) {
        // Readers speak what takes the focus: the new choice, not only its group.
        QAccessibleEvent focus(segment, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

SegmentedControl* SegmentedControlAccessible::control() const {
    return static_cast<SegmentedControl*>(widget());
}

QString SegmentedControlAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Value)
        return control()->segmentName(control()->selectedSegment());
    return QAccessibleWidget::text(t);
}

int SegmentedControlAccessible::childCount() const {
    return control()->segmentCount();
}

QAccessibleInterface* SegmentedControlAccessible::child(int index) const {
    if (index < 0 || index >= childCount())
        return nullptr;
    // All children are created together, so a position in m_children is also the segment index.
    // Later calls return the same interfaces, which indexOfChild() relies on when it compares
    // pointers.
    if (m_children.empty()) {
        for (int i = 0; i < childCount(); ++i)
            m_children.push_back(
                QAccessible::registerAccessibleInterface(new SegmentAccessible(control(), i)));
    }
    return QAccessible::accessibleInterface(m_children[size_t(index)]);
}

int SegmentedControlAccessible::indexOfChild(const QAccessibleInterface* child) const {
    for (int i = 0; i < childCount(); ++i)
        if (this->child(i) == child)
            return i;
    return -1;
}

QAccessibleInterface* SegmentedControlAccessible::childAt(int x, int y) const {
    // The incoming point is in screen coordinates and is mapped to the control before hit testing.
    const int index = control()->segmentAt(control()->mapFromGlobal(QPoint(x, y)));
    return index >= 0 ? child(index) : nullptr;
}
