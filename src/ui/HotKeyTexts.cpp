/*
 * Spells both key combinations through QKeySequence, so the two optionals returned here are
 * filled.
 */
#include "ui/HotKeyTexts.h"

#include <QKeySequence>

HotKeyTexts HotKeyTexts::preferred() {
    return {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R).toString(QKeySequence::NativeText),
            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P).toString(QKeySequence::NativeText)};
}
