#pragma once

#include "platform/permissions/ProcessLaunch.h"

#include <QString>

#include <functional>
#include <optional>

// The pages of the desktop's settings that grant each permission, named by anchor.
namespace SettingsPages {

inline const QString camera = QStringLiteral("Privacy_Camera");
inline const QString microphone = QStringLiteral("Privacy_Microphone");
inline const QString screenCapture = QStringLiteral("Privacy_ScreenCapture");

// Finds a program on PATH; empty when it is not installed.
using ExecutableFinder = std::function<QString(const QString& name)>;

// The command that opens the page with the first settings program installed, with fixed
// arguments; nothing for an unknown anchor or when no known program is installed. Screen
// recording on X11 has no page: there is nothing to switch on.
std::optional<ProcessLaunch> command(const QString& anchor, const ExecutableFinder& findExecutable);

} // namespace SettingsPages
