/*
 * Takes over QLabel's painting so that the text can be shortened to the present width.
 * displayedText does the shortening, and painting, isElided and the automatic tool-tip all rely on
 * it, so they agree on whether text is cut off.
 */
#include "ui/Label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

Label::Label(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    setTextInteractionFlags(Qt::NoTextInteraction);
    // paintEvent draws the raw string, so markup must count as ordinary characters for QLabel's
    // size hints as well.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void Label::setTextColor(const QColor& color) {
    QPalette p = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive})
        p.setColor(group, QPalette::WindowText, color);
    QColor dimmed = color;
    dimmed.setAlphaF(color.alphaF() * 0.5f);
    p.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
    setPalette(p);
}

QColor Label::textColor() const {
    return palette().color(QPalette::Active, QPalette::WindowText);
}

QString Label::displayedText() const {
    const QRect r = contentsRect();
    return fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
}

QSize Label::minimumSizeHint() const {
    QSize s = QLabel::minimumSizeHint();
    // Lets a layout squeeze long text down to the width of two ellipses, while a shorter text
    // keeps its smaller minimum.
    s.setWidth(std::min(s.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2));
    return s;
}

bool Label::event(QEvent* event) {
    // A tool-tip set explicitly wins and is left to QLabel.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (isElided())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void Label::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Enabled text uses the active colour even in an inactive window, matching textColor.
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.setFont(font());
    p.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, displayedText());
}
