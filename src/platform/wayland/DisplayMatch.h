#pragma once

#include "capture/api/CaptureService.h"
#include "platform/wayland/ScreenCastTypes.h"

#include <optional>
#include <vector>

// The display a portal stream shows. The person in the portal's dialog picks the monitor, and
// the portal describes it only by what its backend tells: GNOME's the place and the size in the
// compositor's logical space, KDE's the size alone, the wlroots backend the size in pixels and
// always the place (0, 0). The display identifiers the panel and the settings use come from
// Qt's screens, in points (a size may be either, on a scaled monitor).
//
// A place decides where the backend reports real ones (`placesAreReal`) and the size there
// fits; otherwise a size only one display has; a single display is always it. Anything else is
// unknown, and nothing is guessed: two monitors alike, a size no display has.
std::optional<uint32_t> matchDisplay(const ScreenCastStream& stream,
                                     const std::vector<CaptureDisplay>& displays, bool placesAreReal = true);
