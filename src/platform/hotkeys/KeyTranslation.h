#pragma once

#include <QKeyCombination>
#include <QString>

#include <cstdint>
#include <optional>

// Hot keys are named as Qt key combinations. These are the pure translations to X11 terms and to
// the texts that name a combination; finding the keycode that carries a keysym needs the server.
namespace KeyTranslation {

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

// The keysym the key sends: letters by their lower-case character, ASCII punctuation by itself, and the usual
// editing, cursor and function keys. Absent for any other key.
std::optional<std::uint32_t> keysymForKey(Qt::Key key);

// Absent when a modifier has no hot-key counterpart here (Meta, keypad, group switch).
std::optional<KeyModifiers> modifiersOf(Qt::KeyboardModifiers modifiers);

std::optional<Combination> translate(QKeyCombination keys);

// The core-protocol modifier mask; `altMask` is the ModN bit the server's modifier map gives Alt.
std::uint16_t xModifierMask(KeyModifiers modifiers, std::uint16_t altMask);

// The combination as the user reads it, in the platform's notation ("Ctrl+Alt+R"). Absent for a
// combination that cannot be grabbed.
std::optional<QString> nativeText(QKeyCombination keys);

// The combination as the GlobalShortcuts portal takes a preferred trigger: the xkbcommon
// modifier names CTRL, ALT, SHIFT and a keysym name, joined by '+' ("CTRL+ALT+r"). Absent for
// punctuation keys, whose keysym names this table does not carry.
std::optional<QString> shortcutTrigger(QKeyCombination keys);

} // namespace KeyTranslation
