// The real lumora binary inside the headless Wayland session (GNOME: mutter with Xwayland, the
// desktop portal without global shortcuts): where its windows land, and the command-line remote.
#include "WaitFor.h"
#include "XwaylandLumora.h"

namespace {

using namespace std::chrono_literals;

using LumoraOnWayland = LumoraInSession;

TEST_F(LumoraOnWayland, WindowsLandWhereAskedAndTheRemoteReachesTheRunningLumora) {
    m_lumora.start(QStringLiteral(LUMORA_BINARY), {});
    ASSERT_TRUE(m_lumora.waitForStarted());
    std::optional<QRect> panel;
    ASSERT_TRUE(waitFor([&] { return (panel = windowNamed("Lumora", 308)).has_value(); }, 30s))
        << "no control panel";
    // 24 px in from the top-right corner of the 1920 x 1080 monitor.
    EXPECT_EQ(panel->topLeft(), QPoint(1920 - 308 - 24, 24));
    std::optional<QRect> bubble;
    ASSERT_TRUE(waitFor([&] { return (bubble = windowNamed("Camera", -1)).has_value(); }, 20s))
        << "no camera bubble";
    // 40 px in from the bottom-left corner.
    EXPECT_EQ(bubble->topLeft(), QPoint(40, 1080 - 40 - bubble->height()));

    EXPECT_EQ(lumora({"--toggle-pause"}), 0) << "the remote did not reach the running Lumora";
    EXPECT_EQ(lumora({}), 0);
    EXPECT_EQ(m_lumora.state(), QProcess::Running);
}

} // namespace
