#pragma once

#include "capture/api/CaptureService.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class WindowSystem;

// Qt's screens as capture displays (identifier, place, scale), kept up to date on the main
// thread as screens come, go and change, and readable from any thread: the recorder asks for the
// displays from its control thread, where QScreen must not be touched.
class ScreenSnapshot final : public QObject {
    Q_OBJECT
public:
    // Lives as long as the application object, its parent.
    static std::function<std::vector<CaptureDisplay>()> track(std::shared_ptr<WindowSystem> windowSystem);

private:
    struct Shared {
        std::mutex mutex; // guards displays
        std::vector<CaptureDisplay> displays;
    };

    ScreenSnapshot(std::shared_ptr<WindowSystem> windowSystem, std::shared_ptr<Shared> shared);
    void refresh();
    void watch(class QScreen* screen);

    const std::shared_ptr<WindowSystem> m_windowSystem;
    const std::shared_ptr<Shared> m_shared;
};
