#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Hot keys are handed over as macOS virtual key codes (positions on an ANSI keyboard) and Carbon
// modifier masks, so the same numbers name the same combination on every platform. These are the
// pure translations to X11 terms and to the texts that name a combination; finding the keycode
// that carries a keysym needs the server.
namespace KeyTranslation {

// Command and Control both become Ctrl, Option becomes Alt.
struct KeyModifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;

    friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

struct Combination {
    std::uint32_t keysym = 0;
    KeyModifiers modifiers;

    friend bool operator==(const Combination&, const Combination&) = default;
};

// The keysym the US layout puts at the key's position; absent for a code outside the table.
std::optional<std::uint32_t> keysymForMacKeyCode(int keyCode);

// Absent when the mask holds a bit that has no counterpart (Caps Lock, Fn, mouse buttons, ...).
std::optional<KeyModifiers> modifiersForMacMask(int mask);

std::optional<Combination> translate(int keyCode, int modifierMask);

// The core-protocol modifier mask; `altMask` is the ModN bit the server's modifier map gives Alt.
std::uint16_t xModifierMask(KeyModifiers modifiers, std::uint16_t altMask);

// The combination as the user reads it, in the platform's notation ("Ctrl+Alt+R"). Absent for
// keys other than letters and digits.
std::optional<QString> nativeText(int keyCode, int modifierMask);

// The combination as the GlobalShortcuts portal takes a preferred trigger: the xkbcommon
// modifier names CTRL, ALT, SHIFT and a keysym name, joined by '+' ("CTRL+ALT+r"). Absent for
// keys other than letters and digits.
std::optional<QString> shortcutTrigger(int keyCode, int modifierMask);

} // namespace KeyTranslation
