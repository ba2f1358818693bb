#include "SerialQueue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A nice value above normal work, below what audio servers take. Raising priority needs
// CAP_SYS_NICE or an RLIMIT_NICE allowance; without either the thread keeps the default.
constexpr int kUserInteractiveNice = -5;

void applyPriority(SerialQueue::Priority priority) {
    if (priority != SerialQueue::Priority::UserInteractive)
        return;
    // On Linux the nice value is per thread when addressed by its thread id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kUserInteractiveNice);
}

} // namespace

SerialQueue::SerialQueue(std::string label, Priority priority)
    : m_label(std::move(label))
    , m_thread(&SerialQueue::run, m_shared, m_label, priority) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->wake.notify_one();
    if (!m_thread.joinable())
        return;
    if (isCurrent())
        m_thread.detach(); // see the class comment
    else
        m_thread.join();
}

void SerialQueue::async(std::function<void()> block) {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->blocks.push_back(std::move(block));
    }
    m_shared->wake.notify_one();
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

void SerialQueue::run(std::shared_ptr<Shared> shared, std::string label, Priority priority) {
    // Thread names are limited to 15 characters.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    applyPriority(priority);
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->blocks.empty(); });
            if (shared->blocks.empty())
                return; // stopping, and everything queued has run
            block = std::move(shared->blocks.front());
            shared->blocks.pop_front();
        }
        block();
    }
}
