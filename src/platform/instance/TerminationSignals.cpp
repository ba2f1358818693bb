/*
 * Carries termination signals from an asynchronous handler to the event loop through a
 * non-blocking socket pair. install creates the pair, publishes its write end in g_writeFd and
 * then sets the handler. onSignal writes one byte per signal, the notifier wakes drain, and drain
 * emits terminationRequested for each byte. The destructor undoes this in reverse, so the handler
 * is gone before its descriptor is closed.
 */
#include "platform/instance/TerminationSignals.h"

#include <QPointer>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// The only state the handler touches; -1 while nobody watches.
std::atomic<int> g_writeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free descriptor");

// Filled by install and restored by the destructor, with the same index as kSignals.
std::array<struct sigaction, kSignals.size()> g_previous{};

void onSignal(int signalNumber) {
    // A signal can interrupt code between a failed call and its look at errno, and write may
    // change errno, so the old value is put back.
    const int savedErrno = errno;
    const int fd = g_writeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        // Non-blocking: with the buffer full the main loop already has bytes to wake up for.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

Result<std::unique_ptr<TerminationSignals>> TerminationSignals::install() {
    if (g_writeFd.load() >= 0)
        return Error::lumora(QStringLiteral("Termination signals are already watched."));
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        const int error = errno;
        return Error::lumora(QStringLiteral("Could not watch termination signals: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    std::unique_ptr<TerminationSignals> watcher(new TerminationSignals(fds[0], fds[1]));
    // Published before the handlers are set, so the first signal caught already finds a descriptor
    // to write to.
    g_writeFd.store(fds[1]);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets interrupted system calls that support it resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    return watcher;
}

TerminationSignals::TerminationSignals(int readFd, int writeFd)
    : m_readFd(readFd)
    , m_writeFd(writeFd)
    , m_notifier(new QSocketNotifier(readFd, QSocketNotifier::Read, this)) {
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
}

TerminationSignals::~TerminationSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeFd.store(-1);
    // The notifier goes before the descriptors are closed, so it does not watch a closed one.
    delete m_notifier;
    ::close(m_readFd);
    ::close(m_writeFd);
}

void TerminationSignals::drain() {
    // All bytes are collected before anything is emitted, so the loop no longer needs m_readFd
    // once receivers run.
    std::vector<int> received;
    unsigned char buffer[64];
    for (;;) {
        const ssize_t count = ::read(m_readFd, buffer, sizeof buffer);
        if (count > 0) {
            received.insert(received.end(), buffer, buffer + count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: drained
    }
    // A receiver may destroy this object while handling the first signal.
    QPointer<TerminationSignals> self(this);
    for (int signalNumber : received) {
        if (!self)
            return;
        emit terminationRequested(signalNumber);
    }
}
