#include "platform/desktop/FreedesktopTrash.h"

#include <QFile>

bool FreedesktopTrash::moveToTrash(const QString& path) { return QFile::moveToTrash(path); }
