#pragma once

#include <QString>

#include <optional>

// What the user presses for the two recording hot keys, in the desktop's own words; absent
// where nothing is bound (a Wayland desktop without the shortcuts portal, a combination another
// application holds). Windows show a shortcut only where one is bound.
struct HotKeyTexts {
    std::optional<QString> startStop;
    std::optional<QString> pauseResume;

    // Ctrl+Alt+R and Ctrl+Alt+P in the platform's notation: what Lumora asks every desktop for.
    static HotKeyTexts preferred();

    friend bool operator==(const HotKeyTexts&, const HotKeyTexts&) = default;
};
