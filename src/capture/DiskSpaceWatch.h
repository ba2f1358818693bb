#pragma once

#include "platform/base/FreeSpace.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Looks at the free space of a take's file system at a bounded rate while it is recorded, on a
// thread of its own: statvfs can stall on a network file system, and the writer queue must not.
// `low` runs once, on that thread, the first time the space left is under `reserve`.
class DiskSpaceWatch final {
public:
    DiskSpaceWatch(std::shared_ptr<FreeSpace> space, QString folder, uint64_t reserve,
                   std::chrono::milliseconds interval, std::function<void(uint64_t left)> low);
    // Stops the thread and waits for it.
    ~DiskSpaceWatch();

    DiskSpaceWatch(const DiskSpaceWatch&) = delete;
    DiskSpaceWatch& operator=(const DiskSpaceWatch&) = delete;

private:
    void run();

    const std::shared_ptr<FreeSpace> m_space;
    const QString m_folder;
    const uint64_t m_reserve;
    const std::chrono::milliseconds m_interval;
    const std::function<void(uint64_t)> m_low;

    std::mutex m_mutex; // guards m_stop
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread; // last: started once everything above exists
};
