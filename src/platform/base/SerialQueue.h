#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A labelled FIFO work queue served by one thread of its own. Blocks run one at a time in
// the order they were queued; a block may queue further blocks. Destruction runs what is
// already queued, then joins the thread. When one of the queue's own blocks drops the last
// reference to it, the thread cannot join itself: it is detached and finishes what is queued
// on state it shares with the queue, so nothing it touches dies before it does.
class SerialQueue final {
public:
    enum class Priority { Default, UserInteractive };

    explicit SerialQueue(std::string label, Priority priority = Priority::Default);
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }

    void async(std::function<void()> block);
    // Runs the block on the queue and returns once it has run. Called from the queue's own
    // thread, it runs the block at once instead of deadlocking.
    void sync(const std::function<void()>& block);
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    // Owned jointly by the queue and its thread.
    struct Shared {
        std::mutex mutex; // guards blocks and stopping
        std::condition_variable wake;
        std::deque<std::function<void()>> blocks;
        bool stopping = false;
    };

    static void run(std::shared_ptr<Shared> shared, std::string label, Priority priority);

    const std::string m_label;
    const std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::thread m_thread;
};
