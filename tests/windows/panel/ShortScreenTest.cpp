// The windows on the screen a 1920 × 1080 monitor at scale 2 makes, 960 × 540 points: each fits
// it, and its last row is reached by the keyboard.
#include "TestWindows.h"
#include "platform/permissions/FakePermissionService.h"
#include "settings/Prefs.h"
#include "ui/PillButton.h"
#include "windows/panel/FakeDeviceSource.h"
#include "windows/panel/FakeDisplaySource.h"
#include "windows/panel/HomeWindow.h"
#include "windows/permissions/PermissionsWindow.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "WaitFor.h"

#include <gtest/gtest.h>

namespace {

// Before the application object exists, so that its one screen is the scaled one.
const bool kScaledScreen = qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + qgetenv("LUMORA_SOURCE_DIR") +
                                                          "/tests/support/offscreen-scaled-screen.json");

// Tabs from `from` until `to` has the focus; false when it never does.
bool tabTo(QWidget* from, QWidget* to) {
    from->setFocus();
    for (int i = 0; i < 40 && QApplication::focusWidget() != to; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return QApplication::focusWidget() == to;
}

bool wholeInView(QWidget* w) {
    return w->visibleRegion().boundingRect() == w->rect();
}

class ShortScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kScaledScreen);
        Prefs::useStoreFile(m_dir.filePath("settings.json"));
        screen = QGuiApplication::primaryScreen();
        ASSERT_EQ(screen->availableGeometry(), QRect(0, 0, 960, 540)) << "not the scaled screen";
    }
    QTemporaryDir m_dir;
    QScreen* screen = nullptr;
};

TEST_F(ShortScreen, ThePanelFitsAndScrollsToQuit) {
    HomeWindow panel(new FakeDeviceSource({}, {}, std::nullopt), new FakeDisplaySource({{"", 101}}, 0),
                     testWindows());
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.activateWindow();
    EXPECT_TRUE(screen->availableGeometry().contains(panel.frameGeometry()))
        << panel.height() << " points tall on a screen of " << screen->availableGeometry().height();
    EXPECT_FALSE(wholeInView(panel.quitButton())) << "all rows fit: this screen tests nothing";
    ASSERT_TRUE(tabTo(panel.recordButton(), panel.quitButton()));
    EXPECT_TRUE(wholeInView(panel.quitButton())) << "Quit has the focus but is out of view";
}

TEST_F(ShortScreen, TheWelcomeWindowFitsAndScrollsToItsButton) {
    FakePermissionService permissions;
    PermissionsWindow welcome(permissions, testWindows());
    welcome.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&welcome));
    EXPECT_TRUE(screen->availableGeometry().contains(welcome.frameGeometry()))
        << welcome.height() << " points tall on a screen of " << screen->availableGeometry().height();
    welcome.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&welcome));
    EXPECT_EQ(QApplication::focusWidget(), welcome.doneButton());
    EXPECT_TRUE(waitFor([&] { return wholeInView(welcome.doneButton()); }))
        << "the window opens with the focus on a button out of view";
}

} // namespace
