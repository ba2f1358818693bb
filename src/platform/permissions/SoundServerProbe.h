#pragma once

#include "platform/base/SerialQueue.h"

#include <QByteArray>

#include <atomic>
#include <chrono>

// Whether the sound server accepts a connection from Lumora, asked without holding up the
// main thread: the first read waits for one answer (at most `timeout`), every later read
// returns the latest answer at once and has a fresh connection attempt made in the background
// on the probe's own queue, so a hung server never freezes a window that polls this.
class SoundServerProbe final {
public:
    // An empty server name means the client library's default (PULSE_SERVER, the user's socket).
    explicit SoundServerProbe(QByteArray server = {}, std::chrono::milliseconds timeout = std::chrono::milliseconds(500));
    ~SoundServerProbe();

    SoundServerProbe(const SoundServerProbe&) = delete;
    SoundServerProbe& operator=(const SoundServerProbe&) = delete;

    bool accepted();
    // Makes a background attempt now, e.g. after the user asked for access.
    void refreshSoon();

    // One blocking connection attempt, never starting a server.
    static bool connectOnce(const QByteArray& server, std::chrono::milliseconds timeout);

private:
    enum Answer : int { unknown = -1, refused = 0, accepting = 1 };

    const QByteArray m_server;
    const std::chrono::milliseconds m_timeout;
    // Written by whichever thread finished an attempt last; read by the main thread.
    std::atomic<int> m_answer{unknown};
    // True from queuing a background attempt until it has stored its answer: at most one waits.
    std::atomic<bool> m_pending{false};
    SerialQueue m_queue{"lumora.permissions"};
};
