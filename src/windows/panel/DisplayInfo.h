#pragma once

#include <QString>

#include <cstdint>

// A screen as the control panel lists it: its name (may be empty) and its display identifier.
struct DisplayInfo {
    QString name;
    uint32_t displayID = 0;

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};
