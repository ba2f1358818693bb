/*
 * Drives the permissions window against a fake permission service and checks what each row shows,
 * what its button asks for, and when the window polls, relaunches or records that onboarding is
 * done. A test sets the fake's answers, builds a window with makeWindow, presses buttons, then
 * reads the rows through lookOf and the fake's record of requests and opened pages. The window
 * keeps reading the same fake, so changing it later stands for the user changing a setting
 * elsewhere. Relaunch and quit are replaced by counters in the fixture, which lets the tests press
 * Relaunch without ending the process.
 */
#include "TestWindows.h"
#include "platform/permissions/FakePermissionService.h"
#include "platform/permissions/SettingsPages.h"
#include "settings/Prefs.h"
#include "ui/UI.h"
#include "windows/permissions/PermissionsWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "WaitFor.h"

#include <memory>

namespace {

// One-letter names keep each row of the case tables on one line.
constexpr auto S = PermissionStatus::notDetermined;
constexpr auto D = PermissionStatus::denied;
constexpr auto R = PermissionStatus::restricted;
constexpr auto A = PermissionStatus::authorized;

// What one row shows: the status text and the button (absent when hidden).
struct RowLook {
    QString status;
    std::optional<QString> button;
    friend bool operator==(const RowLook&, const RowLook&) = default;
};

std::ostream& operator<<(std::ostream& out, const RowLook& look) {
    return out << '"' << look.status.toStdString() << "\" / " << (look.button ? look.button->toStdString() : "(hidden)");
}

// Asks isHidden, not isVisible, because most tests never show the window and isVisible is false
// for a child of a window that is not shown. isHidden still tells a button the row has put away
// from one it offers.
RowLook lookOf(const PermissionsWindow& window, const QString& key) {
    const PermissionsWindow::RowView row = window.row(key);
    return {row.status->text(), row.button->isHidden() ? std::nullopt : std::optional<QString>(row.button->text())};
}

// The looks a row can take in these tests: a granted row has text and no button, and the others
// have a button and no text.
const RowLook allowed{"✓ Allowed", std::nullopt};
const RowLook allow{"", "Allow"};
const RowLook openSettings{"", "Open Settings"};
const RowLook relaunchLook{"", "Relaunch"};
const QString note = "After enabling Lumora in Screen Recording settings, click Relaunch.";

class PermissionsWindowTest : public ::testing::Test {
protected:
    // The settings go to a file in this test's own directory before a window is built, so
    // onboarded starts out false and the user's real settings are not touched. GoogleTest makes a
    // new fixture for each test, so nothing stored here reaches the next one.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        Prefs::useStoreFile(m_dir.filePath("settings.json"));
    }

    // The window works on the fixture's own fake, so it must not outlive the fixture; each test
    // holds it in a local variable. The first hook reports whether the relaunch could be started,
    // which a test sets through relaunchStartsOK.
    std::unique_ptr<PermissionsWindow> makeWindow() {
        auto window = std::make_unique<PermissionsWindow>(permissions, testWindows());
        window->setRelaunchHooks(
            [this] {
                ++relaunchStarts;
                return relaunchStartsOK;
            },
            [this] { ++quitRequests; });
        return window;
    }

    QTemporaryDir m_dir;
    FakePermissionService permissions;
    int relaunchStarts = 0;
    bool relaunchStartsOK = true;
    int quitRequests = 0;
};

} // namespace

TEST_F(PermissionsWindowTest, EveryRowStateAndButtonTitle) {
    struct Case {
        const char* what;
        PermissionStatus camera, mic;
        bool screen;
        bool pressScreen; // the user pressed the screen row's "Allow" once
        RowLook cameraLook, micLook, screenLook;
        QString note;
    };
    // The fourth case is the only one that ends in Relaunch: the screen was asked for and is still
    // not granted. In the last one the button is pressed although access is already there, and the
    // row must stay at allowed with no note.
    const Case cases[] = {
        {"everything granted", A, A, true, false, allowed, allowed, allowed, ""},
        {"never asked", S, S, false, false, allow, allow, allow, ""},
        {"denied and restricted", D, R, false, false, openSettings, openSettings, allow, ""},
        {"screen requested, not granted", A, D, false, true, allowed, openSettings, relaunchLook, note},
        {"screen granted after the request", A, A, true, true, allowed, allowed, allowed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The answers are set before the window is built, since most cases press nothing and
        // compare the rows as the constructor left them.
        permissions.status = {{MediaKind::video, c.camera}, {MediaKind::audio, c.mic}};
        permissions.screenGranted = c.screen;
        auto window = makeWindow();
        if (c.pressScreen)
            window->row(PermissionsWindow::screenKey).button->click();
        EXPECT_EQ(lookOf(*window, PermissionsWindow::cameraKey), c.cameraLook);
        EXPECT_EQ(lookOf(*window, PermissionsWindow::micKey), c.micLook);
        EXPECT_EQ(lookOf(*window, PermissionsWindow::screenKey), c.screenLook);
        EXPECT_EQ(window->relaunchNote()->text(), c.note);
        // allGranted takes the service and not the window, so it is compared with the case's
        // inputs. In the fourth case, for example, camera A, microphone D and no screen must give
        // false.
        EXPECT_EQ(PermissionsWindow::allGranted(permissions), c.camera == A && c.mic == A && c.screen);
    }
}

TEST_F(PermissionsWindowTest, BuildsTheWindowAsDescribed) {
    auto window = makeWindow();
    EXPECT_FALSE(window->isVisible());
    // The poll runs from construction on, even though the window has not been shown.
    EXPECT_TRUE(window->isPolling());
    EXPECT_EQ(window->width(), 460);
    EXPECT_GE(window->height(), 430);
    EXPECT_EQ(window->doneButton()->title(), QString("Start using Lumora"));
    EXPECT_EQ(window->row(PermissionsWindow::cameraKey).button->objectName(), PermissionsWindow::cameraKey);
    // An unknown key gives a row with a null button, so a caller must test it before use.
    EXPECT_EQ(window->row("elsewhere").button, nullptr);
}

TEST_F(PermissionsWindowTest, DeviceButtonsAskOnceThenOpenSettings) {
    struct Case {
        const char* what;
        QString key;
        PermissionStatus status;
        QList<MediaKind> requests;
        QStringList pages;
    };
    // Only a permission that was never asked for leads to a request. Denied and restricted ones
    // open the settings page of that device instead, and no case does both.
    const Case cases[] = {
        {"camera not asked yet", PermissionsWindow::cameraKey, S, {MediaKind::video}, {}},
        {"camera denied", PermissionsWindow::cameraKey, D, {}, {SettingsPages::camera}},
        {"camera restricted", PermissionsWindow::cameraKey, R, {}, {SettingsPages::camera}},
        {"microphone not asked yet", PermissionsWindow::micKey, S, {MediaKind::audio}, {}},
        {"microphone denied", PermissionsWindow::micKey, D, {}, {SettingsPages::microphone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake empties the recorded requests and pages; without this, each case would also
        // see those of the cases before it.
        permissions = FakePermissionService();
        // Both devices get the same status, so a button that acted on the wrong one would show up
        // as the wrong kind or page.
        permissions.status = {{MediaKind::video, c.status}, {MediaKind::audio, c.status}};
        auto window = makeWindow();
        window->row(c.key).button->click();
        EXPECT_EQ(permissions.accessRequests, c.requests);
        EXPECT_EQ(permissions.openedPages, c.pages);
        EXPECT_EQ(permissions.screenRequests, 0);
    }
}

TEST_F(PermissionsWindowTest, AGrantedRequestShowsAtOnce) {
    permissions.grantOnRequest = true;
    auto window = makeWindow();
    // The fake grants the request during the click, and the row is read with no wait, so the click
    // itself has to refresh it.
    window->row(PermissionsWindow::micKey).button->click();
    EXPECT_EQ(lookOf(*window, PermissionsWindow::micKey), allowed);
    EXPECT_EQ(lookOf(*window, PermissionsWindow::cameraKey), allow);
}

TEST_F(PermissionsWindowTest, ScreenRowRequestsThenRelaunches) {
    auto window = makeWindow();
    // The same button serves both steps, so the pointer stays valid while its title and action
    // change from Allow to Relaunch.
    QPushButton* button = window->row(PermissionsWindow::screenKey).button;
    button->click();
    EXPECT_TRUE(window->screenRequested());
    EXPECT_EQ(permissions.screenRequests, 1);
    EXPECT_EQ(permissions.openedPages, QStringList{SettingsPages::screenCapture});
    EXPECT_EQ(button->text(), QString("Relaunch"));
    EXPECT_EQ(window->relaunchNote()->text(), note);
    // The first press only asks and opens the settings page; the relaunch needs a second press.
    EXPECT_EQ(relaunchStarts, 0);

    relaunchStartsOK = false; // the shell cannot start: Lumora quits all the same
    button->click();
    EXPECT_EQ(relaunchStarts, 1);
    EXPECT_EQ(quitRequests, 1);
    EXPECT_EQ(permissions.screenRequests, 1);
}

TEST_F(PermissionsWindowTest, AGrantedScreenRequestOpensNoSettings) {
    permissions.grantOnRequest = true;
    auto window = makeWindow();
    window->row(PermissionsWindow::screenKey).button->click();
    // The settings page is opened only when the request comes back without a grant.
    EXPECT_TRUE(permissions.openedPages.isEmpty());
    EXPECT_EQ(lookOf(*window, PermissionsWindow::screenKey), allowed);
    EXPECT_EQ(window->relaunchNote()->text(), QString());
}

TEST_F(PermissionsWindowTest, WhereTheDesktopAsksInADialogTheScreenRowAsksAgainAndNeverRelaunches) {
    permissions.asksInDialog = true;
    auto window = makeWindow();
    window->show();
    QPushButton* button = window->row(PermissionsWindow::screenKey).button;
    button->click();
    // The answer does not come with the click here: the request stays pending until answerConsent
    // delivers it, and the window is hidden in between.
    EXPECT_EQ(permissions.pendingConsent.size(), 1u);
    EXPECT_FALSE(window->isVisible()) << "out of the way of the desktop's dialog, which opens below it";
    permissions.answerConsent(ScreenConsent::cancelled);
    EXPECT_TRUE(window->isVisible()) << "back with the answer";
    EXPECT_EQ(lookOf(*window, PermissionsWindow::screenKey), allow) << "cancelled: ask again, no relaunch";
    EXPECT_EQ(window->relaunchNote()->text(), QString());
    EXPECT_TRUE(permissions.openedPages.isEmpty());

    // After a cancelled dialog the button must make a new request, which gives the two
    // screenRequests counted below.
    button->click();
    permissions.answerConsent(ScreenConsent::granted);
    EXPECT_EQ(lookOf(*window, PermissionsWindow::screenKey), allowed);
    EXPECT_EQ(relaunchStarts, 0);
    EXPECT_EQ(permissions.screenRequests, 2);
}

TEST_F(PermissionsWindowTest, AnUnknownKeyOnlyRefreshes) {
    auto window = makeWindow();
    // Building the window has already read the statuses, so the test compares with this count and
    // not with zero.
    const int reads = permissions.statusReads;
    // The change makes the refresh visible in the camera row. No event loop runs before the check,
    // so the poll cannot be what picked it up.
    permissions.status[MediaKind::video] = A;
    window->allowTapped("bogus");
    EXPECT_GT(permissions.statusReads, reads);
    EXPECT_EQ(lookOf(*window, PermissionsWindow::cameraKey), allowed);
    EXPECT_TRUE(permissions.accessRequests.isEmpty());
    EXPECT_TRUE(permissions.openedPages.isEmpty());
    EXPECT_EQ(permissions.screenRequests, 0);
    EXPECT_FALSE(window->screenRequested());
}

TEST_F(PermissionsWindowTest, ThePollPicksUpAChange) {
    auto window = makeWindow();
    // Puts the screen row at Relaunch with its note first, so the poll has to take both back once
    // access is there.
    window->row(PermissionsWindow::screenKey).button->click();
    EXPECT_EQ(lookOf(*window, PermissionsWindow::cameraKey), allow);

    // The user answers the camera prompt with no, and turns screen recording on elsewhere.
    permissions.status[MediaKind::video] = D;
    permissions.screenGranted = true;
    EXPECT_TRUE(waitFor([&] { return lookOf(*window, PermissionsWindow::cameraKey) == openSettings; }));
    // Read without another wait: the refresh that changed the camera row must have updated the
    // screen row and the note too.
    EXPECT_EQ(lookOf(*window, PermissionsWindow::screenKey), allowed);
    EXPECT_EQ(window->relaunchNote()->text(), QString());
}

TEST_F(PermissionsWindowTest, DoneStoresOnboardedEvenWithPermissionsMissing) {
    auto window = makeWindow();
    window->show();
    // Makes sure the value starts out false; otherwise the check after the click would prove
    // nothing.
    ASSERT_FALSE(Prefs::onboarded());
    window->doneButton()->click();
    EXPECT_TRUE(Prefs::onboarded());
    // Done also ends the poll and hides the window, with no permission granted.
    EXPECT_FALSE(window->isPolling());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(PermissionsWindowTest, ClosingStopsThePollWithoutStoringOnboarded) {
    auto window = makeWindow();
    window->show();
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isPolling());
    EXPECT_FALSE(Prefs::onboarded());

    // Shown again later, the poll stays off; the rows follow the buttons.
    window->show();
    EXPECT_FALSE(window->isPolling());
    permissions.status[MediaKind::audio] = A;
    // Pressing the camera's button refreshes the microphone row as well, which is how a change is
    // noticed once the poll is off.
    window->row(PermissionsWindow::cameraKey).button->click();
    EXPECT_EQ(lookOf(*window, PermissionsWindow::micKey), allowed);
}
