// Monitor names on Xwayland, where no output has an EDID: what the compositor calls each of
// sway's two outputs, tied to the Xwayland screen that shows it.
#include "platform/windowing/WaylandOutputs.h"
#include "platform/windowing/XwaylandWindowSystem.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

// Lumora is an X11 client on Xwayland; so is this test.
const bool kOnXwayland = qputenv("QT_QPA_PLATFORM", "xcb");

TEST(XwaylandNames, EachScreenIsNamedAsTheCompositorNamesItsOutput) {
    ASSERT_TRUE(kOnXwayland);
    const std::vector<WaylandOutput> outputs = WaylandOutputs::read();
    ASSERT_EQ(outputs.size(), 2u) << "the session has two outputs";
    XwaylandWindowSystem system;
    QStringList names;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QString name = system.monitorName(screen);
        EXPECT_FALSE(name.isEmpty()) << screen->name().toStdString();
        names << name;
        const QString connector = screen->geometry().x() == 0 ? "HEADLESS-1" : "HEADLESS-2";
        EXPECT_TRUE(name.contains(connector)) << name.toStdString() << " for the screen at "
                                              << screen->geometry().x() << "," << screen->geometry().y();
    }
    EXPECT_EQ(names.size(), 2);
}

WaylandOutput output(QString name, QString description, QString make, QString model, QRect logical = {}) {
    return WaylandOutput{std::move(name), std::move(description), std::move(make), std::move(model), logical};
}

TEST(WaylandOutputs, AMonitorIsCalledByItsModelElseItsConnectorElseTheCompositorsWords) {
    struct Case {
        WaylandOutput output;
        QString title;
    };
    const Case cases[] = {
        {output("DP-1", "Dell Inc. 27\" (DP-1)", "Dell Inc.", "DELL U2720Q"), "Dell Inc. DELL U2720Q"},
        {output("DP-2", "", "LG", "LG HDR 4K"), "LG HDR 4K"}, // the make is in the model already
        {output("HEADLESS-1", "Headless output 2", "headless", "headless"), "HEADLESS-1"}, // sway's own
        {output("Meta-0", "MetaVendor", "MetaVendor", "MetaVirtualMonitor"), "MetaVendor MetaVirtualMonitor"},
        {output("DP-3", "Unknown Unknown", "Unknown", "Unknown"), "DP-3"},
        {output("", "Built-in display", "", ""), "Built-in display"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WaylandOutputs::titleOf(c.output), c.title) << c.output.name.toStdString();
}

TEST(WaylandOutputs, AScreenIsTheOutputAtItsPlaceOrInItsOrderWhenNoPlaceIsKnown) {
    const std::vector<WaylandOutput> placed{output("A", "", "", "", QRect(0, 0, 1920, 1080)),
                                            output("B", "", "", "", QRect(1920, 0, 1280, 1024))};
    const std::vector<WaylandOutput> unplaced{output("A", "", "", ""), output("B", "", "", "")};
    EXPECT_EQ(WaylandOutputs::outputAt(placed, QRect(1920, 0, 1280, 1024), 0)->name, "B");
    EXPECT_EQ(WaylandOutputs::outputAt(placed, QRect(0, 0, 800, 600), 0), nullptr) << "no guess by order";
    EXPECT_EQ(WaylandOutputs::outputAt(unplaced, QRect(1920, 0, 1280, 1024), 1)->name, "B");
    EXPECT_EQ(WaylandOutputs::outputAt(unplaced, QRect(0, 0, 1, 1), 2), nullptr);
}

} // namespace
