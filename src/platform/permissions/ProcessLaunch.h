#pragma once

#include <QString>
#include <QStringList>

// A program and its arguments, started without a shell in between.
struct ProcessLaunch {
    QString program;
    QStringList arguments;

    friend bool operator==(const ProcessLaunch&, const ProcessLaunch&) = default;
};

// Starts the program detached from Lumora, so it outlives it. False when it could not start.
bool startDetached(const ProcessLaunch& launch);
