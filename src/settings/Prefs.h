#pragma once

#include "settings/BubbleShape.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class PrefsNotifier;

// The user's choices that survive between runs. Every getter reads the store (kept in memory,
// re-read when the file changes), every setter writes it at once; a missing key reads as the
// default. Main thread only.
namespace Prefs {

bool cameraOn();
void setCameraOn(bool on);
std::optional<QString> cameraID();
void setCameraID(const std::optional<QString>& id);
bool micOn();
void setMicOn(bool on);
std::optional<QString> micID();
void setMicID(const std::optional<QString>& id);
bool systemAudio();
void setSystemAudio(bool on);
long long quality();
void setQuality(long long index);
bool countdown();
void setCountdown(bool on);
bool showCursorClicks();
void setShowCursorClicks(bool on);
BubbleShape bubbleShape();
void setBubbleShape(BubbleShape shape);
long long bubbleSize();
void setBubbleSize(long long index);
std::optional<uint32_t> displayID();
void setDisplayID(const std::optional<uint32_t>& id);

// Set once onboarding was finished.
bool onboarded();
void setOnboarded(bool done);

// <Movies>/Lumora, created on every read when missing (a failure to create it is ignored).
QString recordingsFolder();

// The settings-changed notification.
inline constexpr const char* prefsChanged = "LumoraPrefsChanged";
PrefsNotifier* notifier();
// Posts the notification. On the main thread observers have run when it returns; from another
// thread it is queued to the main thread.
void postPrefsChanged();

// Told once per store, on the main thread, when the settings cannot be read or saved; the
// message is for the user. A problem found before a handler is set waits for it.
void setProblemHandler(std::function<void(const QString& message)> handler);

// The store's file: $XDG_CONFIG_HOME/Lumora/settings.json unless pointed elsewhere (tests).
QString storePath();
void useStoreFile(const QString& path);

} // namespace Prefs
