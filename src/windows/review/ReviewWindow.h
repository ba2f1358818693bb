#pragma once

#include "capture/api/DropCounts.h"
#include "platform/export/ExportSession.h"
#include "windows/review/ReviewServices.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

class Label;
class QLabel;
class PillButton;
class PlaybackEngine;
class PlayerView;
class QBoxLayout;
class QPushButton;
class QTimer;

// The window a finished recording opens in: it plays the recording, sums it up in one line,
// and offers Trim, Copy, Show in Folder, Delete and Export MP4. It is not deleted when it
// closes; its owner drops it after `onClose`.
class ReviewWindow final : public QWidget {
    Q_OBJECT
public:
    using CloseCallback = std::function<void(ReviewWindow*)>;

    explicit ReviewWindow(const QString& url, ReviewServices services, QWidget* parent = nullptr);
    ~ReviewWindow() override;

    const QString& url() const { return m_url; }
    // Called once, with this window, when it is about to close.
    void setOnClose(CloseCallback onClose) { m_onClose = std::move(onClose); }
    // Says under the summary what the take lost, when it lost anything.
    void showDrops(const DropCounts& drops);

    void trimTapped();
    void exportTapped();
    void copyTapped();
    void revealTapped();
    void deleteTapped();

    // State the actions share, readable for tests and screenshots.
    PlaybackEngine* player() const { return m_player; }
    PlayerView* playerView() const { return m_playerView; }
    Label* info() const { return m_info; }
    Label* trimLabel() const { return m_trimLabel; }
    QLabel* dropsLabel() const { return m_dropsLabel; }
    // The buttons' row, which stays where it is whatever the texts beside or above it say.
    QWidget* buttonRow() const { return m_buttons; }
    PillButton* exportButton() const { return m_exportButton; }
    QPushButton* toolButton(const QString& title) const;
    const std::optional<QString>& exportedURL() const { return m_exportedURL; }
    bool isExporting() const { return static_cast<bool>(m_exportSession); }
    bool isInfoLoaded() const { return m_infoLoaded; }
    Label* heading() const { return m_heading; }
    // The texts sit on a row of their own above the buttons when the window is too narrow for both.
    bool isBarStacked() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitBar();
    void setMessage(const QString& text);
    void refreshDrops();
    // Shows the file in the file manager; when nothing can, an alert says where it is.
    void reveal(const QString& file);
    void windowWillClose();
    QPushButton* tool(const QString& title, const QString& symbolName, void (ReviewWindow::*action)());
    void loadInfo();
    void refreshProgress();
    void exportFinished(ExportSession* session, const ExportOutcome& outcome, const QString& out);

    const QString m_url;
    ReviewServices m_services;
    PlayerView* m_playerView = nullptr;
    PlaybackEngine* m_player = nullptr;
    Label* m_info = nullptr;
    Label* m_trimLabel = nullptr;
    Label* m_heading = nullptr;
    QWidget* m_textBlock = nullptr;
    QWidget* m_buttons = nullptr;
    QBoxLayout* m_bar = nullptr;
    QLabel* m_dropsLabel = nullptr; // hidden unless the take lost samples; wraps, never cut off
    DropCounts m_drops;
    std::optional<int64_t> m_framesInFile; // once the file's facts are read
    PillButton* m_exportButton = nullptr;
    std::optional<QString> m_exportedURL;
    std::unique_ptr<ExportSession> m_exportSession;
    QString m_exportDestination; // of m_exportSession
    QTimer* m_progressTimer = nullptr; // present only while an export runs
    CloseCallback m_onClose;

    bool m_closed = false;
    bool m_infoLoaded = false;
    std::thread m_infoThread; // reads the file's facts; joined on destruction
};
