/*
 * Checks the functions that turn device lists and stored settings into pop-up entries and a
 * selected index. The data is plain, so no widget or real device is involved. Camera and
 * microphone menus begin with an "off" entry and a separator, so the device at position i is entry
 * i + 2. Display titles come from the monitor's EDID name or from the position in the list, and a
 * stored display identifier is turned into the index of the screen to record. The tables cover the
 * fallbacks for stored values that no longer match a connected device.
 */
#include "windows/panel/DeviceMenus.h"
#include "platform/windowing/Edid.h"

#include <gtest/gtest.h>

using DeviceMenus::Entry;

namespace {

// The tests pass mid(0, n) of these lists, so one device always means the first, and none gives an
// empty list.
const QList<CaptureDeviceInfo> twoCameras{{"cam-a", "Integrated Cam"}, {"cam-b", "USB Cam"}};
const QList<CaptureDeviceInfo> twoMics{{"mic-a", "Headset"}, {"mic-b", "Built-in"}};

// Shared by the camera and microphone tables; the camera test never reads defaultID.
struct SelectionCase {
    const char* what;
    int devices;                    // how many of the two to connect
    bool on;                        // the camera / microphone setting
    std::optional<QString> stored;  // the stored identifier
    std::optional<QString> defaultID; // microphones only
    // No value means that nothing is selected, which differs from 0, the "off" entry.
    std::optional<int> expected;
};

} // namespace

TEST(DeviceMenus, CameraSelection) {
    // "cam-b" is the second device, so it is entry 2 + 1 = 3. A stale or missing identifier falls
    // back to the first camera, entry 2. With the camera on but none connected the selection stays
    // empty, so the menu does not claim that the user turned it off.
    const SelectionCase cases[] = {
        {"off selects No camera", 2, false, "cam-b", {}, 0},
        {"off without cameras still selects No camera", 0, false, {}, {}, 0},
        {"stored camera present", 2, true, "cam-b", {}, 3},
        {"stored camera is the first", 2, true, "cam-a", {}, 2},
        {"stale stored camera falls back to the first", 2, true, "cam-gone", {}, 2},
        {"nothing stored picks the first", 1, true, {}, {}, 2},
        {"no camera connected, on: no selection", 0, true, "cam-a", {}, std::nullopt},
        {"no camera connected, on, nothing stored", 0, true, {}, {}, std::nullopt},
    };
    for (const SelectionCase& c : cases) {
        const DeviceMenus::Menu menu = DeviceMenus::cameraMenu(twoCameras.mid(0, c.devices), c.on, c.stored);
        EXPECT_EQ(menu.selection, c.expected) << c.what;
        // The "off" entry and the separator are there even when no device is connected.
        ASSERT_EQ(menu.entries.size(), 2 + c.devices) << c.what;
    }
}

TEST(DeviceMenus, CameraEntriesCarryTheirIdentifiers) {
    const DeviceMenus::Menu menu = DeviceMenus::cameraMenu(twoCameras, true, std::nullopt);
    // Each entry is a title, an identifier and a separator flag. Neither of the first two entries
    // has an identifier; only the flag and the title tell them apart.
    const QList<Entry> expected{{"No camera", std::nullopt, false},
                                {QString(), std::nullopt, true},
                                {"Integrated Cam", QString("cam-a"), false},
                                {"USB Cam", QString("cam-b"), false}};
    EXPECT_EQ(menu.entries, expected);
}

TEST(DeviceMenus, MicrophoneSelection) {
    // The stored identifier is tried first, then the default, then the first device. "mic-gone"
    // with the default "mic-b" gives entry 3. "mic-elsewhere" matches nothing, so it gives entry 2
    // with two devices and no selection with none.
    const SelectionCase cases[] = {
        {"off selects No microphone", 2, false, "mic-a", "mic-b", 0},
        {"stored microphone wins over the default", 2, true, "mic-a", "mic-b", 2},
        {"stale stored microphone falls back to the default", 2, true, "mic-gone", "mic-b", 3},
        {"nothing stored picks the default", 2, true, {}, "mic-b", 3},
        // Without a default input, the first entry without an identifier matches: No microphone.
        {"no default input selects No microphone", 2, true, {}, {}, 0},
        {"stale stored, no default", 2, true, "mic-gone", {}, 0},
        {"default not among the inputs picks the first", 2, true, {}, "mic-elsewhere", 2},
        {"no inputs, default unknown to the list", 0, true, {}, "mic-elsewhere", std::nullopt},
        {"no inputs, no default", 0, true, {}, {}, 0},
    };
    for (const SelectionCase& c : cases) {
        const DeviceMenus::Menu menu = DeviceMenus::microphoneMenu(twoMics.mid(0, c.devices), c.defaultID, c.on, c.stored);
        EXPECT_EQ(menu.selection, c.expected) << c.what;
        ASSERT_EQ(menu.entries.size(), 2 + c.devices) << c.what;
    }
}

TEST(DeviceMenus, OnlyTheDefaultMicrophoneIsMarked) {
    // The default is marked in the title alone; the identifier stays "mic-b", so a stored choice
    // still matches when the default changes.
    const DeviceMenus::Menu menu = DeviceMenus::microphoneMenu(twoMics, QString("mic-b"), true, std::nullopt);
    const QList<Entry> expected{{"No microphone", std::nullopt, false},
                                {QString(), std::nullopt, true},
                                {"Headset", QString("mic-a"), false},
                                {"Built-in (default)", QString("mic-b"), false}};
    EXPECT_EQ(menu.entries, expected);
    // Entry 3 is the same microphone, this time without a default: no suffix is added.
    EXPECT_EQ(DeviceMenus::microphoneMenu(twoMics, std::nullopt, true, std::nullopt).entries[3].title, QString("Built-in"));
}

TEST(DeviceMenus, DisplaysWithoutNamesAreNumberedInListOrder) {
    const QList<DisplayInfo> displays{{"", 11}, {"Wide Monitor", 12}, {"", 13}};
    // The number is the position in the list, not a count of the unnamed ones: the third display
    // is "Display 3" although it is the second without a name.
    const QList<DeviceMenus::DisplayEntry> expected{{"Display 1", 11}, {"Wide Monitor", 12}, {"Display 3", 13}};
    EXPECT_EQ(DeviceMenus::displayEntries(displays), expected);

    // Neither a missing nor an unknown identifier picks an entry here; the function leaves any
    // fallback to its caller.
    EXPECT_EQ(DeviceMenus::displaySelection(expected, std::nullopt), std::nullopt);
    EXPECT_EQ(DeviceMenus::displaySelection(expected, 13u), 2);
    EXPECT_EQ(DeviceMenus::displaySelection(expected, 99u), std::nullopt);
}

// An EDID base block: the header, then four display descriptors: range limits and a serial
// number always, the monitor's name (tag 0xFC) when given.
QByteArray edid(const std::optional<QByteArray>& name) {
    // 8 header bytes and 120 zero bytes make up the 128 bytes of a base block.
    QByteArray block = QByteArray::fromHex("00ffffffffffff00") + QByteArray(120, '\0');
    auto descriptor = [&](int index, unsigned char tag, QByteArray text) {
        // Descriptors are 18 bytes long and start at byte 54, so index 3 covers bytes 108 to 125
        // and still fits the block.
        const int at = 54 + 18 * index;
        block[at + 3] = char(tag);
        // The text field holds 13 bytes, from offset 5 to the end of the descriptor. Replacing
        // more than that would spill into the next one.
        text = text.left(13);
        // A shorter text ends with a newline and is padded with spaces: "HP Z27" takes 6 + 1 + 6 =
        // 13 bytes. A text of 13 characters has no newline, so a reader must also stop at the end
        // of the field.
        if (text.size() < 13)
            text += '\n' + QByteArray(12 - text.size(), ' ');
        block.replace(at + 5, 13, text);
    };
    descriptor(0, 0xfd, QByteArray(13, '\x01'));
    // The serial number is readable text too, and must not be taken for a name: the case without a
    // name expects "Display 2".
    descriptor(1, 0xff, "CFV9N03S0SYL");
    // Descriptor 2 stays zero, so the name has to be found behind an empty slot.
    if (name)
        descriptor(3, 0xfc, *name);
    return block;
}

// What a person reads in the display list, from what each monitor's EDID tells.
TEST(DeviceMenus, DisplaysAreTitledByTheirMonitorsNames) {
    struct Monitor {
        QByteArray edid; // as the output reports it; empty when it reports none
    };
    struct Case {
        const char* what;
        QList<Monitor> monitors;
        QStringList titles;
    };
    const QByteArray dell = edid(QByteArray("DELL U2720Q"));
    // Equal names get a suffix that counts their occurrences, not their positions: in the last
    // case the fourth monitor is "(2)". The unnamed third monitor is still numbered by its
    // position, and a name that occurs once gets no suffix.
    const std::vector<Case> cases{
        {"the name in the EDID", {{dell}}, {"DELL U2720Q"}},
        {"a name of the full thirteen characters", {{edid(QByteArray("LG ULTRAFINE5"))}}, {"LG ULTRAFINE5"}},
        {"no EDID at all (a virtual output such as \"screen\")", {{QByteArray()}}, {"Display 1"}},
        {"an EDID without a name: only the output could name it",
         {{dell}, {edid(std::nullopt)}},
         {"DELL U2720Q", "Display 2"}},
        {"not an EDID", {{QByteArray(128, '\x7f')}}, {"Display 1"}},
        {"two identical monitors", {{dell}, {dell}}, {"DELL U2720Q (1)", "DELL U2720Q (2)"}},
        {"identical monitors apart, a different one between",
         {{dell}, {edid(QByteArray("HP Z27"))}, {QByteArray()}, {dell}},
         {"DELL U2720Q (1)", "HP Z27", "Display 3", "DELL U2720Q (2)"}},
    };
    for (const Case& c : cases) {
        QList<DisplayInfo> displays;
        for (const Monitor& m : c.monitors)
            displays.append({edidMonitorName(m.edid), uint32_t(100 + displays.size())});
        QStringList titles;
        for (const DeviceMenus::DisplayEntry& entry : DeviceMenus::displayEntries(displays))
            titles << entry.title;
        EXPECT_EQ(titles, c.titles) << c.what;
    }
}

TEST(DeviceMenus, ScreenToRecord) {
    const QList<DisplayInfo> displays{{"", 11}, {"", 12}, {"", 13}};
    struct Case {
        const char* what;
        uint32_t selected;
        QList<DisplayInfo> displays;
        int main;
        int expected;
    };
    // The result is an index into the list: 13 is found at 2. The unknown 77 gives the main index
    // if that is valid, so 1 stays 1, while -1 and 5 give 0. An empty list gives -1, so callers
    // have to check before they index.
    const Case cases[] = {
        {"selected display", 13, displays, 1, 2},
        {"stale selection gives the main screen", 77, displays, 1, 1},
        {"no selection gives the main screen", 0, displays, 0, 0},
        {"no main screen gives the first", 77, displays, -1, 0},
        {"main index out of range gives the first", 77, displays, 5, 0},
        {"no screens at all", 11, {}, -1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceMenus::screenIndexFor(c.selected, c.displays, c.main), c.expected) << c.what;
}
