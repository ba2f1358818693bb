#pragma once

#include "capture/api/CaptureService.h"
#include "platform/wayland/ScreenCastTypes.h"

#include <optional>
#include <vector>

// The display a portal stream shows. The portal (or the person in its dialog) picks the
// monitor and describes it only by its place and size in the compositor's logical space; the
// display identifiers the panel and the settings use come from Qt's screens. Matched by place
// and size, then by place alone, then by a size only one display has; a single display is
// always it.
std::optional<uint32_t> matchDisplay(const ScreenCastStream& stream,
                                     const std::vector<CaptureDisplay>& displays);
