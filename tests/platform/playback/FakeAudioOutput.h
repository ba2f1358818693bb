#pragma once

#include "platform/playback/AudioOutput.h"

#include <memory>
#include <vector>

// An audio output the test drains by hand; it can also pretend there is no device.
class FakeAudioOutput final : public AudioOutput {
public:
    struct State {
        bool available = true;
        bool running = false;
        bool suspended = false;
        Pull pull;
        std::vector<float> played;
    };

    explicit FakeAudioOutput(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    bool start(Pull pull) override {
        if (!m_state->available)
            return false;
        m_state->pull = std::move(pull);
        m_state->running = true;
        m_state->suspended = true;
        return true;
    }
    void suspend() override { m_state->suspended = true; }
    void resume() override { m_state->suspended = false; }
    void stop() override {
        m_state->running = false;
        m_state->pull = nullptr;
    }

    // Takes what playback has ready, as a sink would while running; returns the frames taken.
    static int64_t drain(State& state, int64_t frames) {
        if (!state.running || state.suspended || !state.pull)
            return 0;
        std::vector<float> buffer(size_t(frames) * 2);
        int64_t got = state.pull(buffer.data(), frames);
        state.played.insert(state.played.end(), buffer.begin(), buffer.begin() + got * 2);
        return got;
    }

private:
    std::shared_ptr<State> m_state;
};
