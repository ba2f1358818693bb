#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

// How screen readers see Lumora's own widgets, through one accessibility factory: top-level
// windows are frames (Qt leaves plain widgets as fillers), and a widget can be marked as a
// dialog, a heading or a decoration the reader skips. Installed once, on first use.
void installAccessibility();

// What a widget stands for, where its class alone does not say it.
enum class AccessibleKind {
    Dialog,     // a top-level window that asks or tells something
    Heading,    // a label that titles its window or section
    Decoration, // an image that adds nothing a reader should say
    Video,      // a moving picture the user plays (readers skip a mere filler when it has focus)
};
void setAccessibleKind(QWidget* widget, AccessibleKind kind);

// A control that stands for a number the user reads or sets: a time on a time line, a level.
// Screen readers get its value, its bounds and its step, and may set it.
class AccessibleValue {
public:
    virtual ~AccessibleValue() = default;
    virtual double accessibleValue() const = 0;
    virtual double accessibleMinimum() const = 0;
    virtual double accessibleMaximum() const = 0;
    virtual double accessibleStep() const = 0;
    // Read-only values (a level meter) ignore it.
    virtual void setAccessibleValue(double value) = 0;
    // The value in words, as the control shows it ("0:03.20", "40 %").
    virtual QString accessibleValueText() const = 0;
    virtual QAccessible::Role accessibleRole() const { return QAccessible::Slider; }
};
// Tells screen readers that the value of `widget` (an AccessibleValue) changed.
void accessibleValueChanged(QWidget* widget);

// Says `text` through the screen reader, without moving the focus: a short-lived notification
// object of `owner`'s window that appears with the text. Orca speaks notifications as they show.
void announce(QWidget* owner, const QString& text);
