/*
 * Tests the sound server by opening a short-lived client connection and caching whether it became
 * ready. The first accepted() call connects on the caller's thread; later calls return the cached
 * answer and queue a new attempt. Two atomics, the answer and the pending flag, are all that the
 * caller and the queue exchange.
 */
#include "platform/permissions/SoundServerProbe.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <memory>
#include <utility>

namespace {

struct MainloopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
// Disconnects before dropping the reference, and relies on the main loop still being alive.
struct ContextRelease {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

} // namespace

SoundServerProbe::SoundServerProbe(QByteArray server, std::chrono::milliseconds timeout)
    : m_server(std::move(server)), m_timeout(timeout) {}

SoundServerProbe::~SoundServerProbe() = default;

bool SoundServerProbe::accepted() {
    int answer = m_answer.load();
    if (answer == unknown) {
        answer = connectOnce(m_server, m_timeout) ? accepting : refused;
        m_answer.store(answer);
        return answer == accepting;
    }
    // The value returned was loaded before this refresh, so a change in the server shows up on a
    // later read.
    refreshSoon();
    return answer == accepting;
}

void SoundServerProbe::refreshSoon() {
    // The exchange tests and sets in one step, so two callers cannot both queue an attempt.
    if (m_pending.exchange(true))
        return;
    m_queue.async([this] {
        m_answer.store(connectOnce(m_server, m_timeout) ? accepting : refused);
        m_pending.store(false);
    });
}

bool SoundServerProbe::connectOnce(const QByteArray& server, std::chrono::milliseconds timeout) {
    // The loop outlives the context: the context is released first.
    std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    if (!loop)
        return false;
    std::unique_ptr<pa_context, ContextRelease> context(pa_context_new(pa_mainloop_get_api(loop.get()), "Lumora"));
    if (!context)
        return false;
    if (pa_context_connect(context.get(), server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        // Recomputed on each pass, so the timeout bounds the whole attempt and not each wait: with
        // 500 ms allowed and 120 ms spent, the next poll gets 380000 microseconds.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop.get()) < 0
            || pa_mainloop_dispatch(loop.get()) < 0)
            return false;
    }
}
