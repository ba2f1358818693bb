// Takes through the real desktop portal and PipeWire on headless sway, inside
// scripts/wayland-session --compositor sway: the portal's wlroots backend shares the one output
// without asking, offers the hidden and embedded cursor modes only, and casts from shared memory.

#include "PortalTakeFixture.h"

namespace {

TEST_F(PortalTake, RecordsTheMovingDesktopOnSwayAndStartsAgainFromTheToken) {
    Recorder recorder(services);
    RecordingOptions options;
    options.displayID = 1;
    options.quality = 0;
    ASSERT_NO_FATAL_FAILURE(recordMovingTake(recorder, options, dir.filePath("first.mov")));
    ASSERT_TRUE(tokens->token(1).has_value()) << "the grant's restore token is kept";

    // The backend starts a second cast of the same output for the token.
    const QString second = dir.filePath("second.mov");
    ASSERT_FALSE(offThread([&] { return recorder.startAndWait(options, second); }));
    recordFor(2000ms);
    ASSERT_EQ(offThread([&] { return recorder.stopAndWait(); }), second);
    EXPECT_GT(probe(second)["format"].toObject()["duration"].toString().toDouble(), 1.0);
}

} // namespace
