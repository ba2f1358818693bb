#pragma once

#include "platform/clicks/ClickMonitor.h"

#include <memory>

// Clicks on demand, behind the real monitor's interface. The state is shared so a test keeps a
// handle after handing the monitor to its owner.
class FakeClickMonitor final : public ClickMonitor {
public:
    struct State {
        Handler handler;
        int starts = 0;
        int stops = 0;
        std::optional<Error> failure;
    };

    explicit FakeClickMonitor(std::shared_ptr<State> state)
        : m_state(std::move(state)) {}
    ~FakeClickMonitor() override { m_state->handler = nullptr; }

    std::optional<Error> start(Handler handler) override {
        ++m_state->starts;
        if (m_state->failure)
            return m_state->failure;
        m_state->handler = std::move(handler);
        return std::nullopt;
    }
    void stop() override {
        ++m_state->stops;
        m_state->handler = nullptr;
    }
    bool isRunning() const override { return static_cast<bool>(m_state->handler); }

    // Delivers a click as the desktop would; false when nobody listens.
    static bool click(State& state, MouseButton button, QPoint position) {
        if (!state.handler)
            return false;
        state.handler(GlobalClick{button, position});
        return true;
    }

private:
    std::shared_ptr<State> m_state;
};
