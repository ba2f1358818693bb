#pragma once

#include <QSize>

// The size a picture is encoded at so that it fits inside `bounds` with its aspect kept; a
// picture that already fits keeps its size. Both sides come out even (4:2:0 chroma needs it)
// and at least 2.
QSize fitWithin(QSize picture, QSize bounds);
