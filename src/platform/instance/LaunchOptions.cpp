/*
 * Turns the argument list into one LaunchOptions value in a single pass from left to right. Help,
 * version and the first error end the pass at once, so later arguments are not looked at. A toggle
 * is stored as the request and the pass goes on, while options known to Qt are stepped over
 * together with their values. An empty list leaves the defaults: a launch that asks for
 * activation.
 */
#include "platform/instance/LaunchOptions.h"

#include <array>
#include <optional>

namespace {

struct QtOption {
    // Spelled without dashes, since qtOption strips them before comparing.
    const char* name;
    // Tells parse whether the following argument belongs to this option and has to be skipped with
    // it.
    bool takesValue;
};

// The options QGuiApplication and QApplication take out of the command line themselves.
constexpr std::array kQtOptions{
    QtOption{"platform", true},        QtOption{"platformpluginpath", true},
    QtOption{"platformtheme", true},   QtOption{"plugin", true},
    QtOption{"qwindowgeometry", true}, QtOption{"qwindowicon", true},
    QtOption{"qwindowtitle", true},    QtOption{"session", true},
    QtOption{"display", true},         QtOption{"name", true},
    QtOption{"title", true},           QtOption{"visual", true},
    QtOption{"geometry", true},        QtOption{"style", true},
    QtOption{"stylesheet", true},      QtOption{"reverse", false},
    QtOption{"widgetcount", false},    QtOption{"nograb", false},
    QtOption{"dograb", false},         QtOption{"sync", false},
    QtOption{"qmljsdebugger", false},
};

// Qt accepts its options with one dash or two, and some as -option=value.
const QtOption* qtOption(const QString& argument) {
    // The dashes are cut first and then everything from the first '=', so "--style=fusion" and
    // "-style" both look up "style". A lone "-" leaves an empty name, which matches no entry.
    if (!argument.startsWith(QLatin1Char('-')))
        return nullptr;
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    name = name.section(QLatin1Char('='), 0, 0);
    for (const QtOption& option : kQtOptions)
        if (name == QLatin1String(option.name))
            return &option;
    return nullptr;
}

LaunchOptions invalid(const QString& message) {
    LaunchOptions options;
    options.kind = LaunchOptions::Kind::Invalid;
    options.error = message;
    return options;
}

} // namespace

LaunchOptions LaunchOptions::parse(const QStringList& arguments) {
    LaunchOptions options;
    // The toggle seen so far, kept as typed so that the error message can quote it.
    QString action;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            options.kind = Kind::Help;
            return options;
        }
        if (argument == QLatin1String("--version")) {
            options.kind = Kind::Version;
            return options;
        }
        std::optional<SingleInstance::Request> request;
        if (argument == QLatin1String("--toggle-recording"))
            request = SingleInstance::Request::ToggleRecording;
        else if (argument == QLatin1String("--toggle-pause"))
            request = SingleInstance::Request::TogglePause;
        if (request) {
            // Repeating the same toggle is accepted; only two different ones conflict, because a
            // start carries a single request.
            if (!action.isEmpty() && action != argument)
                return invalid(QStringLiteral("%1 and %2 cannot be combined").arg(action, argument));
            action = argument;
            options.request = *request;
            continue;
        }
        if (const QtOption* qt = qtOption(argument)) {
            // Skips a value given as its own argument: in "-platform offscreen --toggle-pause" the
            // index moves past "offscreen", which would otherwise be refused as unexpected. With
            // "-platform=offscreen" nothing more is skipped. If the value is absent at the end of
            // the list, the index passes the end and the loop stops.
            if (qt->takesValue && !argument.contains(QLatin1Char('=')))
                ++i;
            continue;
        }
        // Has to come after the Qt lookup, which also handles arguments that start with a dash.
        if (argument.startsWith(QLatin1Char('-')))
            return invalid(QStringLiteral("unknown option '%1'").arg(argument));
        return invalid(QStringLiteral("unexpected argument '%1'").arg(argument));
    }
    return options;
}

QString LaunchOptions::usage() {
    return QStringLiteral(
        "Usage: lumora [--toggle-recording | --toggle-pause]\n"
        "Screen recordings for short demo videos.\n"
        "\n"
        "Without an option, starts Lumora, or brings the running Lumora forward.\n"
        "\n"
        "  --toggle-recording  start a recording, or stop and save the one running\n"
        "  --toggle-pause      pause the running recording, or resume it\n"
        "  -h, --help          show this help and exit\n"
        "      --version       show the version and exit\n"
        "\n"
        "The toggles act on the running Lumora and start it first when it is not running.\n"
        "Bind them to keys in your desktop's keyboard settings to control recordings from\n"
        "any application, for example Ctrl+Alt+R and Ctrl+Alt+P:\n"
        "  GNOME: Settings > Keyboard > View and Customize Shortcuts > Custom Shortcuts\n"
        "  KDE Plasma: System Settings > Keyboard > Shortcuts > Add New > Command or Script\n");
}
