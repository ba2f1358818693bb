#pragma once

#include <QString>

// "mm:ss" below an hour, "h:mm:ss" from an hour on; fractions are cut off, negatives read as 0.
QString formatDuration(double seconds);
