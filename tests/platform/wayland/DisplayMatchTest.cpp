/*
 * Tests two pieces of screen sharing: finding which known display a shared monitor stream belongs
 * to, and remembering a restore token per display. The matching is a table of streams against
 * display lists; the token test runs against a JSON object in memory and counts the writes.
 */
#include "platform/wayland/DisplayMatch.h"
#include "platform/wayland/RestoreTokens.h"

#include <gtest/gtest.h>

namespace {

CaptureDisplay display(uint32_t id, int x, int y, int w, int h) {
    return CaptureDisplay{id, QRectF(x, y, w, h), 1.0};
}

// The node id is a fixed 7 because matching is judged by position and size alone.
ScreenCastStream stream(std::optional<QPoint> position, std::optional<QSize> size) {
    return ScreenCastStream{7, position, size};
}

TEST(DisplayMatch, FindsTheDisplayTheSharedMonitorIs) {
    const std::vector<CaptureDisplay> two{display(11, 0, 0, 1920, 1080), display(22, 1920, 0, 2560, 1440)};
    // Same size, different place: without a position these two cannot be told apart.
    const std::vector<CaptureDisplay> twins{display(11, 0, 0, 1920, 1080), display(22, 1920, 0, 1920, 1080)};
    struct Case {
        const char* name;
        std::vector<CaptureDisplay> displays;
        ScreenCastStream stream;
        std::optional<uint32_t> expected;
    };
    // A position decides even when the size disagrees, as with a scaled monitor. Size alone counts
    // if exactly one display has it, and a stream with neither is matched when there is a single
    // display. Ambiguity gives nullopt rather than a guess.
    const Case cases[] = {
        {"place and size", two, stream(QPoint(1920, 0), QSize(2560, 1440)), 22},
        {"place only (scaled monitor)", two, stream(QPoint(1920, 0), QSize(1280, 720)), 22},
        {"size only, unique", two, stream(std::nullopt, QSize(2560, 1440)), 22},
        {"size only, two alike", twins, stream(std::nullopt, QSize(1920, 1080)), std::nullopt},
        {"nothing known, one display", {display(5, 0, 0, 800, 600)}, stream(std::nullopt, std::nullopt), 5},
        {"nothing matches", two, stream(QPoint(9, 9), QSize(10, 10)), std::nullopt},
        {"no displays", {}, stream(QPoint(0, 0), QSize(1920, 1080)), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchDisplay(c.stream, c.displays), c.expected) << c.name;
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

} // namespace
