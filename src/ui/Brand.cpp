/*
 * Builds each colour afresh from fixed sRGB fractions between 0 and 1, fully opaque.
 */
#include "ui/Brand.h"

namespace Brand {
QColor accent() {
    return QColor::fromRgbF(0.42f, 0.30f, 0.98f, 1.0f);
}
QColor pink() {
    return QColor::fromRgbF(0.93f, 0.29f, 0.60f, 1.0f);
}
QColor record() {
    return QColor::fromRgbF(1.00f, 0.23f, 0.31f, 1.0f);
}
} // namespace Brand
