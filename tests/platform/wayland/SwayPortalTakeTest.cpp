// Takes through the real desktop portal and PipeWire on headless sway, inside
// scripts/wayland-session --compositor sway: the portal's wlroots backend shares the one output
// without asking, offers the hidden and embedded cursor modes only, and casts from shared memory.

#include "PortalTakeFixture.h"

namespace {

TEST_F(PortalTake, RecordsTheMovingDesktopOnSway) {
    Recorder recorder(services);
    RecordingOptions options;
    options.displayID = 1;
    options.quality = 0;
    ASSERT_NO_FATAL_FAILURE(recordMovingTake(recorder, options, dir.filePath("sway.mov")));
}

} // namespace
