/*
 * Builds small pieces of forms: labels, rows, dividers and pinned views. The builders return
 * widgets without a parent, so the caller must place them; within a row, the layout hands label,
 * spacer and control to the row widget.
 */
#include "ui/Layout.h"

#include "ui/Label.h"
#include "ui/PinLayout.h"
#include "ui/Switch.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QWidget>

Label* makeLabel(const QString& text, qreal size, QFont::Weight weight, const QColor& color) {
    auto* label = new Label(text);
    label->setFont(systemFont(size, weight));
    label->setTextColor(color);
    return label;
}

Label* sectionHeader(const QString& text) {
    return makeLabel(text.toUpper(), 10, QFont::DemiBold, tertiaryLabelColor());
}

QWidget* formRow(const QString& labelText, QWidget* control, int width, int controlWidth) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = makeLabel(labelText, 12.5, QFont::Normal, primaryLabelColor());
    // The row's label names the control for screen readers.
    label->setBuddy(control);
    // A control that already has a name, such as an IconButton named by its tool-tip, keeps it.
    if (control->accessibleName().isEmpty())
        control->setAccessibleName(labelText);
    const bool keepsNaturalWidth = qobject_cast<Switch*>(control) || qobject_cast<QCheckBox*>(control);
    if (!keepsNaturalWidth)
        control->setFixedWidth(controlWidth);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addWidget(spacer, 1);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    // With the default widths, 268 less 158 leaves at most 110 for the label, which elides when
    // that is too little.
    row->setFixedWidth(width);
    return row;
}

QWidget* divider(int width) {
    auto* line = new QWidget;
    line->setFixedSize(width, 1);
    // A plain child widget does not fill itself with its Window colour unless this is set.
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, separatorColor());
    line->setPalette(p);
    return line;
}

void pin(QWidget* view, QWidget* container, const QMargins& insets) {
    auto* layout = qobject_cast<PinLayout*>(container->layout());
    if (!layout) {
        // A container laid out some other way keeps its layout; the view is placed over it.
        if (container->layout()) {
            // setParent hides the view, hence the show() below. The geometry is worked out once,
            // from the container's size at this call.
            view->setParent(container);
            view->setGeometry(container->rect().marginsRemoved(insets));
            view->show();
            return;
        }
        // The first pin installs the layout; later pins find it and add to it.
        layout = new PinLayout(container);
    }
    layout->addPinned(view, insets);
    view->show();
}
