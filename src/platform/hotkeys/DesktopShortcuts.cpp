#include "platform/hotkeys/DesktopShortcuts.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace RemoteShortcuts {

std::vector<DesktopShortcut> forProgram(const QString& program) {
    return {
        {QStringLiteral("Lumora: start / stop"), program + QStringLiteral(" --toggle-recording"),
         QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_R)},
        {QStringLiteral("Lumora: pause / resume"), program + QStringLiteral(" --toggle-pause"),
         QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_P)},
    };
}

QString programForCommands(const QString& runningExecutable, const QString& onPath) {
    const QString running = QFileInfo(runningExecutable).canonicalFilePath();
    if (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == running)
        return QStringLiteral("lumora");
    return shellQuoted(running.isEmpty() ? runningExecutable : running);
}

QString shellQuoted(const QString& argument) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(argument).hasMatch())
        return argument;
    QString quoted = argument;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace RemoteShortcuts
