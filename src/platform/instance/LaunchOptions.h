#pragma once

#include "platform/instance/SingleInstance.h"

#include <QString>
#include <QStringList>

// What the command line asks of this start of Lumora. Qt's own options (-platform, -style,
// -display, ...) are left to Qt; anything else unknown is a usage error, which a caller reports
// with exit code 2.
struct LaunchOptions {
    enum class Kind {
        Launch,  // start Lumora, or hand `request` to the running one
        Help,    // print usage() and end
        Version, // print the version and end
        Invalid  // print `error` and a pointer to --help, end with exit code 2
    };

    Kind kind = Kind::Launch;
    SingleInstance::Request request = SingleInstance::Request::Activate;
    QString error;

    // `arguments` without the program name.
    static LaunchOptions parse(const QStringList& arguments);
    static QString usage();
};
