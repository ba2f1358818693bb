#include "ui/ScreenFit.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace ScreenFit {

QSize within(const QSize& wanted, const QRect& available, int margin) {
    if (available.isEmpty())
        return wanted;
    const QSize room(std::max(1, available.width() - 2 * margin),
                     std::max(1, available.height() - 2 * margin));
    return wanted.boundedTo(room);
}

QScrollArea* scrolling(QWidget* content) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus); // the tab order is the content's; the area scrolls to the focus
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidgetResizable(true);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    // A control that takes the focus (the window's default button at its opening, a click, a
    // screen reader) is scrolled into view, not only one reached by Tab.
    QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) {
        if (now && area->widget() && area->widget()->isAncestorOf(now))
            area->ensureWidgetVisible(now);
    });
    return area;
}

QSize fixedSize(const QSize& natural, const QRect& available, const QScrollArea& area) {
    const QSize fitted = within(natural, available);
    if (fitted.height() >= natural.height())
        return QSize(fitted.width(), natural.height());
    const int bar = area.verticalScrollBar()->sizeHint().width();
    return QSize(within(QSize(natural.width() + bar, fitted.height()), available).width(), fitted.height());
}

} // namespace ScreenFit
