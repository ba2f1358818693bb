#include "platform/windowing/SwayPlacement.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

namespace {
// sway answers at once; a swaymsg that hangs is ended rather than left behind.
constexpr int kSwaymsgBoundMs = 5000;
} // namespace

bool SwayPlacement::available() {
    return !qEnvironmentVariableIsEmpty("SWAYSOCK") && !QStandardPaths::findExecutable(QStringLiteral("swaymsg")).isEmpty();
}

void SwayPlacement::moveTo(QWidget* window, const QPoint& topLeft) {
    auto* swaymsg = new QProcess(window);
    QObject::connect(swaymsg, &QProcess::finished, swaymsg, &QObject::deleteLater);
    QObject::connect(swaymsg, &QProcess::errorOccurred, swaymsg, [swaymsg](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            swaymsg->deleteLater();
    });
    // Ended if sway never answers; finishing then deletes it.
    QTimer::singleShot(kSwaymsgBoundMs, swaymsg, [swaymsg] {
        if (swaymsg->state() != QProcess::NotRunning)
            swaymsg->kill();
    });
    swaymsg->start(QStringLiteral("swaymsg"),
                   {QStringLiteral("[id=%1]").arg(window->winId()), QStringLiteral("move"), QStringLiteral("absolute"),
                    QStringLiteral("position"), QString::number(topLeft.x()), QString::number(topLeft.y())});
}
