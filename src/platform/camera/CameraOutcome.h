#pragma once

// How a request to show the camera ended.
enum class CameraOutcome {
    running,      // the camera is attached and the session runs
    accessDenied, // the user may not open video devices
    noCamera,     // there is no camera to use
    openFailed,   // the camera could not be opened; the session is left without input
};
