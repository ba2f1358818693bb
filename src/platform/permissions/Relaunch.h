#pragma once

#include "platform/permissions/ProcessLaunch.h"

#include <QString>

// Starting a fresh copy of Lumora once the current one has quit.
namespace Relaunch {

// A detached shell that waits 0.6 s, then replaces itself with the executable. The path is
// handed over as the shell's $0 and never becomes part of the command text, so no character
// in it can change what the shell runs.
ProcessLaunch command(const QString& executable);

// Starts the command for this process's own executable; false when the shell did not start.
bool start();

} // namespace Relaunch
