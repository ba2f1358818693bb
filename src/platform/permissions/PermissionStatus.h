#pragma once

// Authorization of a capture device kind. The raw values follow the platform-neutral order
// the windows rely on: only `authorized` lets Lumora use the device.
enum class PermissionStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

enum class MediaKind { video, audio };

// How asking for screen recording in the desktop's own dialog ended.
enum class ScreenConsent { granted, cancelled, failed };
