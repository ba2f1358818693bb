#pragma once

#include <QObject>

// Owns every window and the recorder, and runs the recording flow.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    void applicationDidFinishLaunching();
};
