#pragma once

// Which devices Qt Multimedia offers as cameras. Its GStreamer backend asks GStreamer's device
// monitor, and where PipeWire runs, PipeWire's device provider hides the kernel's (V4L2) one
// and lists every PipeWire video source instead: a screen cast of the portal, another
// program's stream, each a "camera" named after its node or "unknown", none of which the
// bubble can show. Qt 6.4 also unrefs those devices wrongly when they go, which GLib reports as
// a critical on every start and stop of a screen cast.
namespace CameraDiscovery {

// Leaves the cameras to the kernel's provider (every UVC webcam, under its own name). Call on
// the main thread before the first use of Qt Multimedia; later calls do nothing.
void keepToCameraDevices();

} // namespace CameraDiscovery
