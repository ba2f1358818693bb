#include "TestWindows.h"
#include "settings/Prefs.h"
#include "windows/panel/HomeWindow.h"
#include "windows/panel/MediaDeviceSource.h"
#include "windows/panel/ScreenDisplaySource.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Inside the headless session: PulseAudio with the source "mic" as the default input, and one
// Xvfb screen.
TEST(HomeWindowSession, ListsTheSessionsMicrophoneAndScreen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Prefs::useStoreFile(dir.filePath("settings.json"));

    MediaDeviceSource devices;
    EXPECT_EQ(devices.defaultMicrophoneID(), QString("mic"));
    bool listed = false;
    for (const CaptureDeviceInfo& mic : devices.microphones())
        listed = listed || mic.id == QLatin1String("mic");
    EXPECT_TRUE(listed);

    HomeWindow panel(new MediaDeviceSource, new ScreenDisplaySource(testWindows().system()), testWindows());
    const int selected = panel.micPopup()->currentIndex();
    ASSERT_GE(selected, 2);
    EXPECT_EQ(panel.micPopup()->itemData(selected).toString(), QString("mic"));
    EXPECT_TRUE(panel.micPopup()->itemText(selected).endsWith(" (default)"));

    ASSERT_EQ(panel.displayPopup()->count(), QGuiApplication::screens().size());
    EXPECT_NE(panel.displayPopup()->itemData(0).value<uint32_t>(), 0u) << "RandR names the display";
    // Xvfb's output "screen" reports no EDID: it is listed by number, not by the output's name.
    EXPECT_EQ(panel.displayPopup()->itemText(0), QString("Display 1"));
    EXPECT_EQ(panel.selectedScreen(), QGuiApplication::primaryScreen());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel.pos(), HomeWindow::originOn(area));
}
