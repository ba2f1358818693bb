#pragma once

#include "platform/clicks/ClickMonitor.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QSocketNotifier;

// XInput2 raw button presses selected on the root window, read from a connection of its own
// (so Qt's connection and its own XInput handling stay untouched). Raw events reach every
// client that selects them while the clicked application still gets its press; synthetic
// presses (XTest) arrive too. The pointer position and the window under it are read when the
// press is handled; presses over one of this process's visible windows are dropped.
class X11ClickMonitor final : public QObject, public ClickMonitor {
    Q_OBJECT
public:
    X11ClickMonitor();
    ~X11ClickMonitor() override;

    std::optional<Error> start(Handler handler) override;
    void stop() override;
    bool isRunning() const override;

    // Button presses read from the server so far, whether reported or dropped.
    int pressesSeen() const { return m_pressesSeen; }

private:
    struct Connection;
    void readEvents();
    void handlePress(int detail);
    bool landsOnOwnWindow(uint32_t child) const;

    std::unique_ptr<Connection> m_connection;
    QPointer<QSocketNotifier> m_notifier;
    Handler m_handler;
    int m_pressesSeen = 0;
};
