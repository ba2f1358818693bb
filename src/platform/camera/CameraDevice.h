#pragma once

#include <QString>

#include <any>

// A video input as device discovery reports it. `id` is the unique identifier stored in the
// settings and matched by text equality.
struct CameraDevice {
    QString id;
    QString description;
    bool frontFacing = false;
    // The backend's own description of the device, taken at discovery on the main thread, so
    // the session opens exactly what was listed without asking discovery again from its queue.
    std::any native;

    friend bool operator==(const CameraDevice& a, const CameraDevice& b) {
        return a.id == b.id && a.description == b.description && a.frontFacing == b.frontFacing;
    }
};
