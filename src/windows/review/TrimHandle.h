#pragma once

#include "ui/Accessibility.h"
#include "windows/review/TrimTrack.h"

#include <QWidget>

// The keyboard's way to a trim handle: a focus stop over the handle the track draws, with the
// focus ring. The arrow keys move it by a frame (with Shift by a second), Home and End as far
// as it can go; Return is left to the window (its default button confirms the trim). Screen
// readers see a slider whose value is the handle's time in seconds. The pointer drags the
// handle on the track itself.
class TrimHandle final : public QWidget, public AccessibleValue {
    Q_OBJECT
public:
    TrimHandle(TrimTrack* track, TrimTrack::Handle handle);

    TrimTrack::Handle handle() const { return m_handle; }

    double accessibleValue() const override;
    double accessibleMinimum() const override { return 0; }
    double accessibleMaximum() const override;
    double accessibleStep() const override;
    void setAccessibleValue(double seconds) override;
    QString accessibleValueText() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TrimTrack* m_track;
    TrimTrack::Handle m_handle;
};
