#pragma once

#include <QByteArray>
#include <QString>

// The monitor's own name from its EDID block (the display descriptor tagged 0xFC), as the maker
// wrote it: "DELL U2720Q". Empty when the block is not an EDID or names no monitor.
QString edidMonitorName(const QByteArray& edid);
