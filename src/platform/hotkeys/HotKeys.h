#pragma once

#include "platform/hotkeys/KeyGrabber.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// The process's global hot keys. State lives for the whole process and is never cleared; the
// desktop hook is installed on the first registration. Main thread only.
namespace HotKeys {

using Callback = std::function<void()>;

// `keyCode` is a macOS virtual key code (an ANSI key position: 15 = R, 35 = P) and `modifiers`
// a Carbon mask (256 Command and 4096 Control -> Ctrl, 2048 Option -> Alt, 512 Shift). The
// callback runs on the main thread for every press. Registering an id again replaces its
// callback. Returns whether the desktop granted the grab; a refusal (another application holds
// the combination, an unknown key, no X11 session) is not an error: the combination just never
// fires for Lumora.
bool registerHotKey(std::uint32_t id, int keyCode, int modifiers, Callback callback);

const std::map<std::uint32_t, Callback>& handlers();
const std::vector<std::optional<KeyGrab>>& refs();

} // namespace HotKeys
