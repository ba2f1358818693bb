#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A labelled FIFO work queue served by one thread of its own. Blocks run one at a time in
// the order they were queued; a block may queue further blocks. Destruction runs what is
// already queued, then joins the thread.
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
    void run(Priority priority);

    const std::string m_label;
    std::mutex m_mutex; // guards m_blocks and m_stopping
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_blocks;
    bool m_stopping = false;
    std::thread m_thread;
};
