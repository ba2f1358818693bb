/*
 * Finds the side for the close button by asking the desktop's settings in turn until one gives an
 * answer. Each source returns an absent value when it has nothing to say, which lets closeSide()
 * go on to the next. The two layout parsers work on plain strings and touch no files or processes.
 * Nothing is cached, so every call reads the sources again.
 */
#include "windows/panel/ButtonLayout.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>

namespace ButtonLayout {

namespace {
// gsettings answers in milliseconds; a desktop that does not is not waited for.
constexpr int kGsettingsTimeoutMs = 300;

// XDG_CURRENT_DESKTOP may hold several names separated by colons. "ubuntu:GNOME" matches "GNOME"
// because entries are compared whole, ignoring case.
bool desktopIs(std::initializer_list<const char*> names) {
    const QStringList current =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const char* name : names)
        if (current.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    return false;
}

// An empty result means the file does not exist, which the callers take as no answer.
QString configFile(const QString& relative) {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString path = QDir(dir).filePath(relative);
    return QFileInfo::exists(path) ? path : QString();
}

std::optional<Side> fromKWin() {
    const QString path = configFile(QStringLiteral("kwinrc"));
    if (path.isEmpty())
        return std::nullopt;
    QSettings kwin(path, QSettings::IniFormat);
    kwin.beginGroup(QStringLiteral("org.kde.kdecoration2"));
    // One key is enough: the other then reads as an empty string, which contains no close button.
    // With neither set, the next source gets its turn.
    if (!kwin.contains(QStringLiteral("ButtonsOnLeft")) && !kwin.contains(QStringLiteral("ButtonsOnRight")))
        return std::nullopt;
    return closeSideInKdeButtons(kwin.value(QStringLiteral("ButtonsOnLeft")).toString(),
                                 kwin.value(QStringLiteral("ButtonsOnRight")).toString());
}

std::optional<Side> fromGtkSettings() {
    const QString path = configFile(QStringLiteral("gtk-3.0/settings.ini"));
    if (path.isEmpty())
        return std::nullopt;
    QSettings gtk(path, QSettings::IniFormat);
    const QString layout = gtk.value(QStringLiteral("Settings/gtk-decoration-layout")).toString();
    return layout.isEmpty() ? std::nullopt : closeSideInGtkLayout(layout);
}

// Runs a separate process and blocks the caller while it waits. A missing program, a timeout and a
// non-zero exit code all count as no answer.
std::optional<Side> fromGnome() {
    QProcess gsettings;
    gsettings.start(QStringLiteral("gsettings"),
                    {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.wm.preferences"),
                     QStringLiteral("button-layout")});
    if (!gsettings.waitForFinished(kGsettingsTimeoutMs) || gsettings.exitCode() != 0) {
        // The second wait gives the killed process time to end before the QProcess goes out of
        // scope, so a hung command can cost up to about twice the timeout.
        gsettings.kill();
        gsettings.waitForFinished(kGsettingsTimeoutMs);
        return std::nullopt;
    }
    QString layout = QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
    // The value is printed as a quoted string with a line break, such as 'appmenu:close'; the
    // parser needs the bare text.
    layout.remove(QLatin1Char('\''));
    return closeSideInGtkLayout(layout);
}
} // namespace

// "close,minimize:maximize" gives the left and ":minimize,close" the right. Without a colon the
// whole text counts as the left half, and anything after a second colon is ignored. The left half
// is searched first, so it wins if both name the button.
std::optional<Side> closeSideInGtkLayout(const QString& layout) {
    const QStringList halves = layout.split(QLatin1Char(':'));
    for (int half = 0; half < halves.size() && half < 2; ++half) {
        const QStringList buttons = halves[half].split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& button : buttons)
            if (button.trimmed() == QLatin1String("close"))
                return half == 0 ? Side::Left : Side::Right;
    }
    return std::nullopt;
}

// The letter is matched in upper case only. "M" on the left with "IAX" on the right gives the
// right side; if both had an X, the left would win.
std::optional<Side> closeSideInKdeButtons(const QString& onLeft, const QString& onRight) {
    if (onLeft.contains(QLatin1Char('X')))
        return Side::Left;
    if (onRight.contains(QLatin1Char('X')))
        return Side::Right;
    return std::nullopt;
}

// The order matters: KWin's own file comes first on KDE, and the GNOME query comes last because it
// has to start a process.
Side closeSide() {
    std::optional<Side> side;
    if (desktopIs({"KDE"}))
        side = fromKWin();
    if (!side)
        side = fromGtkSettings();
    if (!side && desktopIs({"GNOME", "Unity", "Budgie", "Pantheon"}))
        side = fromGnome();
    return side.value_or(Side::Right);
}

} // namespace ButtonLayout
