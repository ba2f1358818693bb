/*
 * Paints the closed face in two steps, the frame and arrow from the ordinary style option and then
 * the label from the same option with its text shortened. The item texts are never changed, so the
 * list and the tool-tip still have the whole title to show.
 */
#include "windows/panel/ElidedPopup.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

ElidedPopup::ElidedPopup(QWidget* parent)
    : QComboBox(parent) {
    view()->setTextElideMode(Qt::ElideNone);
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString& text) { setToolTip(text); });
}

QRect ElidedPopup::textRect() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString ElidedPopup::shownText() const {
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, textRect().width());
}

// The list is as wide as its longest title, however narrow the closed pop-up is.
void ElidedPopup::showPopup() {
    // A 300 px longest title with a 1 px frame makes the list at least 302 px wide, even under a
    // 140 px pop-up.
    view()->setMinimumWidth(std::max(width(), view()->sizeHintForColumn(0) + 2 * view()->frameWidth()));
    QComboBox::showPopup();
}

void ElidedPopup::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
