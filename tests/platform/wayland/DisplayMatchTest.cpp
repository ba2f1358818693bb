#include "platform/wayland/DisplayMatch.h"
#include "platform/wayland/RestoreTokens.h"

#include <gtest/gtest.h>

namespace {

CaptureDisplay display(uint32_t id, int x, int y, int w, int h, double scale = 1.0) {
    return CaptureDisplay{id, QRectF(x, y, w, h), scale};
}

// The node id is a fixed 7 because matching is judged by position and size alone.
ScreenCastStream stream(std::optional<QPoint> position, std::optional<QSize> size) {
    return ScreenCastStream{7, position, size};
}

constexpr bool kRealPlaces = true;  // GNOME's backend
constexpr bool kOriginOnly = false; // the wlroots backend: (0, 0) for every monitor

// What each desktop's portal tells about the shared monitor, against Lumora's displays: the
// display it is, or none when it cannot be told (and the caller says so instead of guessing).
TEST(DisplayMatch, FindsTheDisplayTheSharedMonitorIsOrSaysItCannot) {
    const std::vector<CaptureDisplay> two{display(11, 0, 0, 1920, 1080), display(22, 1920, 0, 2560, 1440)};
    const std::vector<CaptureDisplay> twins{display(11, 0, 0, 1920, 1080), display(22, 1920, 0, 1920, 1080)};
    const std::vector<CaptureDisplay> swayPair{display(11, 0, 0, 1920, 1080),
                                               display(22, 1920, 0, 1280, 1024)};
    const std::vector<CaptureDisplay> hiDpi{display(11, 0, 0, 1280, 720, 2.0),
                                            display(22, 1280, 0, 1920, 1080)};
    struct Case {
        const char* name;
        std::vector<CaptureDisplay> displays;
        ScreenCastStream stream;
        bool placesAreReal;
        std::optional<uint32_t> expected;
    };
    const Case cases[] = {
        {"GNOME: place and size", two, stream(QPoint(1920, 0), QSize(2560, 1440)), kRealPlaces, 22},
        {"GNOME: scaled monitor, logical size", two, stream(QPoint(1920, 0), QSize(1280, 720)), kRealPlaces,
         22},
        {"GNOME: twins told apart by place", twins, stream(QPoint(1920, 0), QSize(1920, 1080)), kRealPlaces,
         22},
        {"GNOME: the first of twins", twins, stream(QPoint(0, 0), QSize(1920, 1080)), kRealPlaces, 11},
        {"a place whose size does not fit yields to the size", swayPair,
         stream(QPoint(0, 0), QSize(1280, 1024)), kRealPlaces, 22},
        {"KDE: size only, unique", two, stream(std::nullopt, QSize(2560, 1440)), kRealPlaces, 22},
        {"KDE: size only, twins", twins, stream(std::nullopt, QSize(1920, 1080)), kRealPlaces, std::nullopt},
        {"KDE: size in pixels of a scaled display", hiDpi, stream(std::nullopt, QSize(2560, 1440)),
         kRealPlaces, 11},
        {"sway: second output at (0, 0), its own size", swayPair, stream(QPoint(0, 0), QSize(1280, 1024)),
         kOriginOnly, 22},
        {"sway: first output", swayPair, stream(QPoint(0, 0), QSize(1920, 1080)), kOriginOnly, 11},
        {"sway: twins at (0, 0) are not the first by place", twins, stream(QPoint(0, 0), QSize(1920, 1080)),
         kOriginOnly, std::nullopt},
        {"a size no display has", two, stream(std::nullopt, QSize(800, 600)), kRealPlaces, std::nullopt},
        {"nothing known, one display",
         {display(5, 0, 0, 800, 600)},
         stream(std::nullopt, std::nullopt),
         kRealPlaces,
         5},
        {"nothing known, two displays", two, stream(std::nullopt, std::nullopt), kRealPlaces, std::nullopt},
        {"no displays", {}, stream(QPoint(0, 0), QSize(1920, 1080)), kRealPlaces, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchDisplay(c.stream, c.displays, c.placesAreReal), c.expected) << c.name;
}

TEST(RestoreTokens, KeepsOneTokenPerDisplayInTheStore) {
    QJsonObject stored;
    int saves = 0;
    // Both lambdas refer to the locals above, so a later RestoreTokens sees what an earlier one
    // saved.
    RestoreTokens::Storage storage{[&] { return stored; },
                                   [&](const QJsonObject& o) { stored = o, ++saves; }};
    {
        RestoreTokens tokens(storage);
        EXPECT_FALSE(tokens.any());
        tokens.put(11, QStringLiteral("first"));
        tokens.put(22, QStringLiteral("second"));
        tokens.put(11, QStringLiteral("renewed"));
        EXPECT_EQ(tokens.token(11), QStringLiteral("renewed"));
        tokens.drop(22);
        tokens.drop(33); // nothing there: nothing written
    }
    // Three puts and one effective drop make four writes; dropping the unknown 33 adds none.
    EXPECT_EQ(saves, 4);
    // A fresh object has nothing but the stored JSON to go on, so these checks show that the
    // tokens survived the first one.
    RestoreTokens reread(storage);
    EXPECT_TRUE(reread.any());
    EXPECT_EQ(reread.token(11), QStringLiteral("renewed"));
    EXPECT_FALSE(reread.token(22).has_value());
    reread.put(11, QString()); // an empty token is no token
    EXPECT_FALSE(reread.any());
}

// A grant of a monitor that cannot be told apart shows that sharing was allowed, yet no
// display's start may use it: it would record the other monitor without asking.
TEST(RestoreTokens, AnUnplacedGrantCountsAsAllowedButIsNoDisplaysToken) {
    QJsonObject stored;
    RestoreTokens::Storage storage{[&] { return stored; }, [&](const QJsonObject& o) { stored = o; }};
    RestoreTokens tokens(storage);
    tokens.putUnplaced(QStringLiteral("either"));
    EXPECT_TRUE(tokens.any());
    for (uint32_t display : {0u, 11u, 22u})
        EXPECT_FALSE(tokens.token(display).has_value()) << display;
    EXPECT_TRUE(RestoreTokens(storage).any());
}

} // namespace
