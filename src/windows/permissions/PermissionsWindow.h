#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>

class FloatingWindows;
class Label;
class PermissionService;
class PillButton;
class QLabel;
class QPushButton;

// The onboarding window: lists the camera, microphone and screen-recording permissions, shows
// which are granted, requests each one or opens the desktop's settings page for it, offers a
// relaunch once screen recording was asked for, and records that onboarding is finished. It
// re-reads the permissions every second until it is closed. Main thread only.
class PermissionsWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 460;
    // The least height; the window grows when its rows need more.
    static constexpr int windowHeight = 430;
    static constexpr int pollIntervalMs = 1000;

    inline static const QString cameraKey = QStringLiteral("camera");
    inline static const QString micKey = QStringLiteral("mic");
    inline static const QString screenKey = QStringLiteral("screen");

    // Built, centred, refreshed and polling; not shown. The service outlives the window.
    PermissionsWindow(PermissionService& permissions, FloatingWindows& windows);
    ~PermissionsWindow() override;

    // Camera and microphone authorized and screen recording granted, read afresh on each call.
    static bool allGranted(PermissionService& permissions);

    // The row buttons' action; `key` is the pressed button's identifier (its row key).
    void allowTapped(const QString& key);
    // "Start using Lumora": stores "onboarded", stops the poll, closes.
    void doneTapped();

    // Replaces how the relaunch starts the new copy and how the application is asked to quit.
    void setRelaunchHooks(std::function<bool()> start, std::function<void()> quit);

    bool screenRequested() const { return m_screenRequested; }
    bool isPolling() const { return m_timer.isActive(); }

    struct RowView {
        Label* status = nullptr;
        QPushButton* button = nullptr;
    };
    // Null pointers for a key without a row.
    RowView row(const QString& key) const;
    QLabel* relaunchNote() const { return m_relaunchNote; }
    PillButton* doneButton() const { return m_doneButton; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_translucentBackground = false;
    struct Row {
        Label* status;
        QPushButton* button;
    };

    void buildUI();
    QWidget* makeRow(const QString& key, const QString& symbolName, const QString& title, const QString& detail);
    void refresh();
    void relaunch();

    PermissionService& m_permissions;
    std::map<QString, Row> m_rows;
    QTimer m_timer;
    bool m_screenRequested = false;
    QLabel* m_relaunchNote = nullptr;
    PillButton* m_doneButton = nullptr;
    std::function<bool()> m_startRelaunch;
    std::function<void()> m_quit;
};
