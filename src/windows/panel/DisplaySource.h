#pragma once

#include "windows/panel/DisplayInfo.h"

#include <QList>
#include <QObject>

class QScreen;

// The screens, in the platform's order, and which of them is the main one. Main thread only.
class DisplaySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QList<DisplayInfo> displays() const = 0;
    // Index of the main screen in displays(); -1 when there is none.
    virtual int mainIndex() const = 0;
    // The screen behind displays()[index]; null for an index out of range.
    virtual QScreen* screenAt(int index) const = 0;

signals:
    // A display was added or removed, or the arrangement changed.
    void displaysChanged();
};
