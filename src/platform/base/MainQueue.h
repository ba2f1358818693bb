#pragma once

#include <functional>

// The main thread's queue: Qt's event loop of the application object.
namespace MainQueue {
// Runs the block on the main thread, after what is already posted. Without an application
// object the block is dropped: there is no main loop to run it.
void post(std::function<void()> block);
bool isMainThread();
} // namespace MainQueue
