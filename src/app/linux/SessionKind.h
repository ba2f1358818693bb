#pragma once

#include <QString>

// The kind of graphical session Lumora runs in; it decides which backend provides each service.
enum class SessionKind { X11, Wayland, None };

QString sessionKindName(SessionKind kind);
