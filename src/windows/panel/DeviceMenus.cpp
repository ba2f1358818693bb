/*
 * Turns device and display lists into menu rows and works out which row is selected. Both device
 * menus share one shape: an "off" row, a separator, then the devices in the order given.
 * Selections are row indexes, valid only for the list they were computed from, and may be absent.
 * The functions keep no state, so a changed device list means building the menu again.
 */
#include "windows/panel/DeviceMenus.h"

#include <QHash>

namespace DeviceMenus {

namespace {

std::optional<int> indexOfID(const QList<Entry>& entries, const std::optional<QString>& id) {
    for (int i = 0; i < entries.size(); ++i)
        if (!entries[i].separator && entries[i].deviceID == id)
            return i;
    return std::nullopt;
}

// Index 2 is the first device, just below the separator.
std::optional<int> firstDevice(const QList<Entry>& entries) {
    return entries.size() > 2 ? std::optional<int>(2) : std::nullopt;
}

} // namespace

// With cameras A and B and B stored, the rows are off, separator, A, B and the selection is 3. If
// the stored camera is not connected, the selection falls back to A at 2. When the camera is on
// but none is listed, the selection is absent and not the "off" row.
Menu cameraMenu(const QList<CaptureDeviceInfo>& cameras, bool cameraOn, const std::optional<QString>& storedID) {
    Menu menu;
    menu.entries.append({noCamera, std::nullopt, false});
    menu.entries.append({QString(), std::nullopt, true});
    for (const CaptureDeviceInfo& camera : cameras)
        menu.entries.append({camera.name, camera.id, false});

    if (!cameraOn)
        menu.selection = 0;
    else if (const auto stored = storedID ? indexOfID(menu.entries, storedID) : std::nullopt)
        menu.selection = stored;
    else
        menu.selection = firstDevice(menu.entries);
    return menu;
}

Menu microphoneMenu(const QList<CaptureDeviceInfo>& microphones, const std::optional<QString>& defaultID, bool micOn,
                    const std::optional<QString>& storedID) {
    Menu menu;
    menu.entries.append({noMicrophone, std::nullopt, false});
    menu.entries.append({QString(), std::nullopt, true});
    for (const CaptureDeviceInfo& mic : microphones) {
        const bool isDefault = defaultID && mic.id == *defaultID;
        // Only the visible name gets the suffix. The id stays as it was, so a stored choice still
        // matches after the default changes.
        menu.entries.append({isDefault ? mic.name + defaultSuffix : mic.name, mic.id, false});
    }

    // A stored microphone that is still listed wins over the default. With A and B listed, B the
    // default and the stored one unplugged, the selection is B at row 3.
    if (!micOn)
        menu.selection = 0;
    else if (const auto stored = storedID ? indexOfID(menu.entries, storedID) : std::nullopt)
        menu.selection = stored;
    else if (const auto byDefault = indexOfID(menu.entries, defaultID))
        menu.selection = byDefault;
    else
        menu.selection = firstDevice(menu.entries);
    return menu;
}

// Needs two passes, because the first display of a shared name must already be numbered. Names
// "Screen", "Screen" and an empty one become "Screen (1)", "Screen (2)" and "Display 3"; an
// unnamed display takes its number from its place in the whole list.
QList<DisplayEntry> displayEntries(const QList<DisplayInfo>& displays) {
    QHash<QString, int> sharing; // how many displays have each name
    for (const DisplayInfo& display : displays)
        if (!display.name.isEmpty())
            ++sharing[display.name];
    QHash<QString, int> seen;
    QList<DisplayEntry> entries;
    for (int i = 0; i < displays.size(); ++i) {
        const QString& name = displays[i].name;
        QString title;
        if (name.isEmpty())
            title = QStringLiteral("Display %1").arg(i + 1);
        else if (sharing.value(name) > 1)
            title = QStringLiteral("%1 (%2)").arg(name).arg(++seen[name]);
        else
            title = name;
        entries.append({title, displays[i].displayID});
    }
    return entries;
}

// Nothing is chosen in place of a display that is absent or was never stored; the caller gets no
// selection.
std::optional<int> displaySelection(const QList<DisplayEntry>& entries, const std::optional<uint32_t>& storedID) {
    if (!storedID)
        return std::nullopt;
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].displayID == *storedID)
            return i;
    return std::nullopt;
}

// Unlike displaySelection() this falls back: first to the main display, if its index is in range,
// then to the first one. The result is -1 only for an empty list, so check for that before
// indexing.
int screenIndexFor(uint32_t selectedID, const QList<DisplayInfo>& displays, int mainIndex) {
    for (int i = 0; i < displays.size(); ++i)
        if (displays[i].displayID == selectedID)
            return i;
    if (mainIndex >= 0 && mainIndex < displays.size())
        return mainIndex;
    return displays.isEmpty() ? -1 : 0;
}

} // namespace DeviceMenus
