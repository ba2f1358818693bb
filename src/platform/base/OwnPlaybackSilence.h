#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Keeps Lumora's own playback out of the system sound while a take records that sound. The
// sound server mixes every application into the output that the system-audio track records,
// and offers no way to leave one stream out of that mix; so while a recording of system audio
// runs, Lumora's playback outputs play silence instead (they keep pulling their sound, so the
// picture and the sound stay together when the silence ends). Shared by the audio sources and
// the playback outputs of one process; thread-safe.
class OwnPlaybackSilence final : public std::enable_shared_from_this<OwnPlaybackSilence> {
public:
    // Silence lasts while at least one request is alive.
    class Request final {
    public:
        Request() = default;
        ~Request() { release(); }
        Request(Request&& other) noexcept
            : m_silence(std::move(other.m_silence)) {}
        Request& operator=(Request&& other) noexcept;
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;

        void release();

    private:
        friend class OwnPlaybackSilence;
        explicit Request(std::shared_ptr<OwnPlaybackSilence> silence)
            : m_silence(std::move(silence)) {}
        std::shared_ptr<OwnPlaybackSilence> m_silence;
    };

    // Starts the silence, or keeps it going. When it starts, every listener has run before
    // this returns, so nothing played before can still reach the recording.
    [[nodiscard]] Request request();
    // Lock-free; for the threads that feed the sound server.
    bool active() const { return m_active.load(std::memory_order_acquire); }

    // `onStart` runs on the requesting thread whenever the silence starts: an output drops
    // the sound it has already handed to the server. It must not call back into this object.
    int addListener(std::function<void()> onStart);
    // Once this returns the listener is not running and never runs again.
    void removeListener(int id);

private:
    void releaseOne();

    std::atomic<bool> m_active{false};
    std::mutex m_mutex; // guards the two below and serialises listeners with their removal
    int m_requests = 0;
    std::map<int, std::function<void()>> m_listeners;
    int m_nextListener = 0;
};
