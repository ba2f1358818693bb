#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// What the desktop holds for one hot-key registration: the X keycodes that carry the key and
// the modifier mask, grabbed with every Caps Lock / Num Lock variant.
struct KeyGrab {
    std::vector<std::uint8_t> keycodes;
    std::uint16_t modifiers = 0;

    friend bool operator==(const KeyGrab&, const KeyGrab&) = default;
};

// The desktop's system-wide hot-key service.
class KeyGrabber {
public:
    using PressHandler = std::function<void(std::uint32_t id)>;

    virtual ~KeyGrabber() = default;

    // The one hook through which presses of grabbed combinations arrive, on the main thread.
    virtual void installPressHandler(PressHandler handler) = 0;

    // Grabs the combination (macOS virtual key code and Carbon modifier mask) for the whole
    // desktop. Absent when the key has no place on this keyboard or another application already
    // holds the combination; neither is an error.
    virtual std::optional<KeyGrab> grab(std::uint32_t id, int keyCode, int modifiers) = 0;
};
