#pragma once

#include <QObject>

#include <functional>

// Turns every request to end the event loop (a window's quit button, the desktop, Qt itself)
// into the controller's quit path, which finishes a running recording first. The controller
// ends the loop with QCoreApplication::exit(), which does not come through here.
class QuitInterceptor final : public QObject {
public:
    explicit QuitInterceptor(std::function<void()> requestQuit, QObject* parent = nullptr);
    ~QuitInterceptor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_requestQuit;
};
