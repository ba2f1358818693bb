/*
 * Maps an anchor to an ordered list of settings programs and returns a launch for the first one
 * the finder locates.
 */
#include "platform/permissions/SettingsPages.h"

#include <QList>

namespace SettingsPages {

namespace {

struct Candidate {
    QString program;
    QStringList arguments;
};

// List order is preference order. An anchor without an entry gives an empty list, which command()
// turns into no launch.
QList<Candidate> candidatesFor(const QString& anchor) {
    if (anchor == camera)
        return {{QStringLiteral("gnome-control-center"), {QStringLiteral("privacy")}}};
    if (anchor == microphone)
        return {{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
                {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
                {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}}};
    return {};
}

} // namespace

std::optional<ProcessLaunch> command(const QString& anchor, const ExecutableFinder& findExecutable) {
    if (!findExecutable)
        return std::nullopt;
    // With only pavucontrol installed, the microphone anchor passes over two empty paths and
    // yields pavucontrol's found path with `--tab=4`.
    for (const Candidate& candidate : candidatesFor(anchor)) {
        const QString path = findExecutable(candidate.program);
        if (!path.isEmpty())
            return ProcessLaunch{path, candidate.arguments};
    }
    return std::nullopt;
}

} // namespace SettingsPages
