#include "SerialQueue.h"

#include <pthread.h>
#include <sched.h>

SerialQueue::SerialQueue(std::string label, Priority priority)
    : m_label(std::move(label))
    , m_thread([this, priority] { run(priority); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        if (isCurrent())
            m_thread.detach(); // the last reference was dropped by one of our own blocks
        else
            m_thread.join();
    }
}

void SerialQueue::async(std::function<void()> block) {
    {
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(block));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& block) {
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        block();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::run(Priority priority) {
    // Thread names are limited to 15 characters.
    pthread_setname_np(pthread_self(), m_label.substr(0, 15).c_str());
    if (priority == Priority::UserInteractive) {
        // Best effort: lowering niceness needs privileges most users lack.
        sched_param param{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_blocks.empty(); });
            if (m_blocks.empty())
                return; // stopping, and everything queued has run
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
        }
        block();
    }
}
