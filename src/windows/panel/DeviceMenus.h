#pragma once

#include "windows/panel/CaptureDeviceInfo.h"
#include "windows/panel/DisplayInfo.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The contents and selection of the control panel's device pop-ups, worked out apart from the
// widgets that show them.
namespace DeviceMenus {

struct Entry {
    QString title;
    std::optional<QString> deviceID; // none for "No camera" / "No microphone" and separators
    bool separator = false;

    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Menu {
    QList<Entry> entries;
    // The index to select; none leaves the freshly filled pop-up as it is.
    std::optional<int> selection;
};

inline const QString noCamera = QStringLiteral("No camera");
inline const QString noMicrophone = QStringLiteral("No microphone");
inline const QString defaultSuffix = QStringLiteral(" (default)");

// "No camera", a separator, then the cameras. Selected: "No camera" when the camera is off,
// else the stored camera, else the first camera, else nothing.
Menu cameraMenu(const QList<CaptureDeviceInfo>& cameras, bool cameraOn, const std::optional<QString>& storedID);

// "No microphone", a separator, then the inputs, the default one titled with " (default)".
// Selected: "No microphone" when the microphone is off, else the stored input, else the first
// entry whose identifier equals the default input's (without a default input that is
// "No microphone"), else the first input, else nothing.
Menu microphoneMenu(const QList<CaptureDeviceInfo>& microphones, const std::optional<QString>& defaultID, bool micOn,
                    const std::optional<QString>& storedID);

struct DisplayEntry {
    QString title;
    uint32_t displayID = 0;

    friend bool operator==(const DisplayEntry&, const DisplayEntry&) = default;
};

// One entry per display in list order, titled with the monitor's name; a display without a name
// is "Display N" (N from 1, its place in the list); monitors of the same name are told apart by
// " (1)", " (2)", … after it, in list order.
QList<DisplayEntry> displayEntries(const QList<DisplayInfo>& displays);
// The first entry showing the stored display; none when nothing is stored or nothing matches.
std::optional<int> displaySelection(const QList<DisplayEntry>& entries, const std::optional<uint32_t>& storedID);

// The display to record, as an index into displays: the one whose identifier is the selected
// identifier (0 without a selection), else the main display, else the first; -1 when there
// are no displays at all.
int screenIndexFor(uint32_t selectedID, const QList<DisplayInfo>& displays, int mainIndex);

} // namespace DeviceMenus
