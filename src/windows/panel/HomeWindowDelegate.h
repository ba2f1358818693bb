#pragma once

// What the control panel reports to its owner. None of the calls carries data: the owner reads
// the settings the panel has just written.
class HomeWindowDelegate {
public:
    virtual ~HomeWindowDelegate() = default;

    virtual void homeStartRecording() = 0;
    // After the camera settings were written and the panel re-synchronised.
    virtual void homeCameraChanged() = 0;
    // After the bubble's shape or size setting was written.
    virtual void homeBubbleChanged() = 0;
    virtual void homeOpenPermissions() = 0;
};
