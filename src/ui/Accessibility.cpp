#include "ui/Accessibility.h"

#include <QAccessibleWidget>
#include <QDialog>
#include <QLabel>
#include <QWidget>

namespace {
const char* const kKindProperty = "lumoraAccessibleKind";
const char* const kAnnouncerName = "lumora_announcement";

// A widget with a role its class does not give it; a label keeps its text as its name.
class KindAccessible final : public QAccessibleWidget {
public:
    KindAccessible(QWidget* widget, QAccessible::Role role, bool hidden)
        : QAccessibleWidget(widget, role)
        , m_hidden(hidden) {}

    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty() && !m_hidden)
            if (const auto* label = qobject_cast<const QLabel*>(widget()))
                text = label->text();
        return text;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (m_hidden)
            s.invisible = true;
        return s;
    }
    int childCount() const override { return m_hidden ? 0 : QAccessibleWidget::childCount(); }

private:
    bool m_hidden;
};

// A widget of Lumora's own made straight from QWidget: a frame or a dialog while it is a
// window, else the grouping Qt would give it. Decided as it is asked, since a widget is made
// without a parent (a window, for that moment) and put in its window later.
class PlainAccessible final : public QAccessibleWidget {
public:
    explicit PlainAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::Role role() const override {
        const QWidget* w = widget();
        if (!w->isWindow() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
            return QAccessible::Client;
        const QVariant kind = w->property(kKindProperty);
        if (qobject_cast<const QDialog*>(w) || (kind.isValid() && AccessibleKind(kind.toInt()) == AccessibleKind::Dialog))
            return QAccessible::Dialog;
        return QAccessible::Window;
    }
};

class ValueAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    ValueAccessible(QWidget* widget, AccessibleValue* value)
        : QAccessibleWidget(widget, value->accessibleRole())
        , m_value(value) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? m_value->accessibleValueText() : QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return m_value->accessibleValue(); }
    void setCurrentValue(const QVariant& value) override { m_value->setAccessibleValue(value.toDouble()); }
    QVariant maximumValue() const override { return m_value->accessibleMaximum(); }
    QVariant minimumValue() const override { return m_value->accessibleMinimum(); }
    QVariant minimumStepSize() const override { return m_value->accessibleStep(); }

private:
    AccessibleValue* m_value;
};

// Whether the nearest of Qt's classes above the object's own is QWidget or QDialog: a widget
// Qt would only see as a filler.
bool isPlainWidget(const QObject* object) {
    for (const QMetaObject* meta = object->metaObject(); meta; meta = meta->superClass()) {
        const QLatin1String name(meta->className());
        if (name.startsWith(QLatin1Char('Q')))
            return name == QLatin1String("QWidget") || name == QLatin1String("QDialog");
    }
    return false;
}

QAccessibleInterface* makeInterface(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // Asked once per class up the hierarchy: answer for the object's own class only, so a
    // class with an interface of its own further up is never shadowed.
    if (className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    if (auto* value = dynamic_cast<AccessibleValue*>(widget))
        return new ValueAccessible(widget, value);
    if (widget->objectName() == QLatin1String(kAnnouncerName))
        return new KindAccessible(widget, QAccessible::Notification, false);
    const QVariant kind = widget->property(kKindProperty);
    if (kind.isValid() && AccessibleKind(kind.toInt()) == AccessibleKind::Heading)
        return new KindAccessible(widget, QAccessible::Heading, false);
    if (kind.isValid() && AccessibleKind(kind.toInt()) == AccessibleKind::Decoration)
        return new KindAccessible(widget, QAccessible::Graphic, true);
    if (kind.isValid() && AccessibleKind(kind.toInt()) == AccessibleKind::Video)
        return new KindAccessible(widget, QAccessible::Animation, false);
    if (isPlainWidget(widget))
        return new PlainAccessible(widget);
    return nullptr;
}
} // namespace

void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&makeInterface);
        return true;
    }();
    (void)installed;
}

void setAccessibleKind(QWidget* widget, AccessibleKind kind) {
    installAccessibility();
    widget->setProperty(kKindProperty, int(kind));
    // An interface made before the kind was known (a label's first text asks for one) goes,
    // so the next one is made for the kind.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void accessibleValueChanged(QWidget* widget) {
    if (!QAccessible::isActive())
        return;
    if (auto* value = dynamic_cast<AccessibleValue*>(widget)) {
        QAccessibleValueChangeEvent event(widget, value->accessibleValue());
        QAccessible::updateAccessibility(&event);
    }
}

void announce(QWidget* owner, const QString& text) {
    installAccessibility();
    QWidget* window = owner->window();
    auto* announcer = window->findChild<QWidget*>(QLatin1String(kAnnouncerName), Qt::FindDirectChildrenOnly);
    if (!announcer) {
        // Nothing to see: it only exists for the screen reader, in a corner of the window.
        announcer = new QWidget(window);
        announcer->setObjectName(QLatin1String(kAnnouncerName));
        announcer->setAttribute(Qt::WA_TransparentForMouseEvents);
        announcer->setFocusPolicy(Qt::NoFocus);
        announcer->setGeometry(0, 0, 1, 1);
        auto* label = new QLabel(announcer);
        label->setObjectName(QStringLiteral("text"));
        label->setGeometry(0, 0, 1, 1);
        QPalette clear = label->palette();
        clear.setColor(QPalette::WindowText, Qt::transparent);
        label->setPalette(clear);
    }
    auto* label = announcer->findChild<QLabel*>(QStringLiteral("text"));
    // A new notification each time: readers speak one as it appears, not when it changes.
    announcer->hide();
    announcer->setAccessibleName(text);
    label->setText(text);
    announcer->show();
}
