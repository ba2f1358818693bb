#pragma once

#include <QKeyCombination>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// What the desktop holds for one hot-key registration: the X keycodes that carry the key and
// the modifier mask, grabbed with every Caps Lock / Num Lock variant. Empty where the desktop
// binds the combination itself (the shortcuts portal).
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

    // Grabs the combination for the whole desktop. Absent when the key has no place on this
    // keyboard or another application already holds the combination; neither is an error. A
    // desktop that answers later (or lets the user pick another combination) reports the outcome
    // through trigger() and the bindings handler.
    virtual std::optional<KeyGrab> grab(std::uint32_t id, QKeyCombination keys) = 0;

    // What the user presses for `id` in the desktop's own words ("Ctrl+Alt+R"); absent while
    // nothing is bound to it.
    virtual std::optional<QString> trigger(std::uint32_t id) const = 0;

    // Runs on the main thread whenever trigger() may have changed other than by grab().
    virtual void installBindingsChangedHandler(std::function<void()> handler) = 0;
};
