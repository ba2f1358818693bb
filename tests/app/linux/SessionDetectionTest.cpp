/*
 * Runs each row of a table of environments through two steps: detectSession picks the session
 * kind, then qtPlatformFor picks the Qt platform for that kind. The rows fix the precedence: a
 * recognised forced value wins over everything, then the session type word counts if its own
 * display is named, then whichever display is left, Wayland before X11. So the word wayland with
 * no socket but DISPLAY :1 still gives X11.
 */
#include "app/linux/SessionDetection.h"

#include <gtest/gtest.h>

namespace {

struct SessionCase {
    const char* name;
    SessionEnvironment env;
    SessionKind kind;
    // Empty when no platform is to be chosen: the rows expect that with no session, and when
    // QT_QPA_PLATFORM already holds a value.
    std::optional<QByteArray> qtPlatform;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SessionCase; otherwise a failing row is printed as raw bytes.
void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

class SessionDetection : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionDetection, ChoosesTheSessionAndTheQtPlatform) {
    const SessionCase& c = GetParam();
    EXPECT_EQ(detectSession(c.env), c.kind);
    // Takes the expected kind, not the detected one, so a wrong detection fails only the check
    // above and this one still tests the platform choice by itself.
    EXPECT_EQ(qtPlatformFor(c.kind, c.env), c.qtPlatform);
}

// forced, XDG_SESSION_TYPE, WAYLAND_DISPLAY, DISPLAY, QT_QPA_PLATFORM
INSTANTIATE_TEST_SUITE_P(
    Environments, SessionDetection,
    ::testing::Values(
        SessionCase{"x11_login", {"", "x11", "", ":0", ""}, SessionKind::X11, "xcb"},
        SessionCase{
            "wayland_with_xwayland", {"", "wayland", "wayland-0", ":0", ""}, SessionKind::Wayland, "xcb"},
        SessionCase{"wayland_without_xwayland",
                    {"", "wayland", "wayland-0", "", ""},
                    SessionKind::Wayland,
                    "wayland"},
        SessionCase{"user_chose_qt_platform",
                    {"", "wayland", "wayland-0", ":0", "wayland"},
                    SessionKind::Wayland,
                    std::nullopt},
        SessionCase{"headless_x_server", {"", "", "", ":99", ""}, SessionKind::X11, "xcb"},
        SessionCase{"tty_with_a_nested_compositor",
                    {"", "tty", "wayland-1", "", ""},
                    SessionKind::Wayland,
                    "wayland"},
        SessionCase{"no_word_both_displays", {"", "", "wayland-0", ":0", ""}, SessionKind::Wayland, "xcb"},
        SessionCase{
            "x11_word_without_display", {"", "x11", "wayland-0", "", ""}, SessionKind::Wayland, "wayland"},
        SessionCase{"wayland_word_without_socket", {"", "wayland", "", ":1", ""}, SessionKind::X11, "xcb"},
        SessionCase{
            "word_case_and_blanks", {"", " Wayland ", "wayland-0", "", ""}, SessionKind::Wayland, "wayland"},
        SessionCase{"blank_displays_are_none", {"", "x11", "  ", " ", ""}, SessionKind::None, std::nullopt},
        SessionCase{"empty_environment", {}, SessionKind::None, std::nullopt},
        SessionCase{
            "forced_x11_in_wayland", {"x11", "wayland", "wayland-0", ":0", ""}, SessionKind::X11, "xcb"},
        SessionCase{"forced_wayland", {"WAYLAND", "x11", "wayland-0", ":0", ""}, SessionKind::Wayland, "xcb"},
        SessionCase{
            "forced_none_with_displays", {"none", "x11", "", ":0", ""}, SessionKind::None, std::nullopt},
        SessionCase{"unknown_force_is_ignored", {"mir", "x11", "", ":0", ""}, SessionKind::X11, "xcb"}),
    [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

} // namespace
