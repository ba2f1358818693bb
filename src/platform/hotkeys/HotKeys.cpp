#include "platform/hotkeys/HotKeys.h"

#include "platform/hotkeys/HotKeyRegistry.h"
#include "platform/hotkeys/X11KeyGrabber.h"

namespace HotKeys {

namespace {

// Created with the first use and deliberately never destroyed: the grabs end with the process,
// and tearing the hook down during static destruction would outlive the X connection.
HotKeyRegistry& registry() {
    static HotKeyRegistry* const instance = new HotKeyRegistry(X11KeyGrabber::forApplication());
    return *instance;
}

} // namespace

bool registerHotKey(std::uint32_t id, int keyCode, int modifiers, Callback callback) {
    return registry().registerHotKey(id, keyCode, modifiers, std::move(callback));
}

const std::map<std::uint32_t, Callback>& handlers() {
    return registry().handlers();
}

const std::vector<std::optional<KeyGrab>>& refs() {
    return registry().refs();
}

} // namespace HotKeys
