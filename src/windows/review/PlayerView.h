#pragma once

#include "windows/review/PlayerItem.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class FilmstripLoader;
class FloatingPanel;
class IconButton;
class Label;
class PillButton;
class PlaybackEngine;
class QPushButton;
class Scrubber;
class TrimTrack;

// Shows the player's picture with rounded corners and floating controls over it (play or
// pause, the time, a scrubber, the duration), and runs the interactive trimming: in and out
// handles on a time line, the frame under a dragged handle shown live, confirm or cancel.
class PlayerView final : public QWidget {
    Q_OBJECT
public:
    // Confirmed is true when the user pressed Trim, false when they cancelled.
    using TrimCompletion = std::function<void(bool confirmed)>;

    explicit PlayerView(PlaybackEngine* player, QWidget* parent = nullptr);

    // The movie in the player, at `path`; absent until one has been opened.
    void setItem(std::optional<PlayerItem> item, const QString& path = QString());
    const PlayerItem* currentItem() const { return m_item ? &*m_item : nullptr; }

    bool canBeginTrimming() const;
    void beginTrimming(TrimCompletion completion);
    bool isTrimming() const { return static_cast<bool>(m_trimCompletion); }
    void confirmTrimming();
    void cancelTrimming();
    // The recording's frames per second: the trim handles' finest keyboard step.
    void setFrameRate(double framesPerSecond);

    // The parts, for the window's tests and screenshots.
    Scrubber* scrubber() const { return m_scrubber; }
    IconButton* playButton() const { return m_playButton; }
    TrimTrack* trimTrack() const { return m_trimTrack; }
    QPushButton* trimConfirmButton() const;
    QPushButton* trimCancelButton() const { return m_trimCancel; }
    QWidget* controls() const;
    QWidget* trimBar() const;
    QString timeText() const;
    // While playing, the floating controls go this long after the pointer or the keys last
    // moved, and at once when the pointer leaves the picture.
    void setControlsHideDelay(int milliseconds) { m_hideControls.setInterval(milliseconds); }
    const QTimer& controlsHideTimer() const { return m_hideControls; }

    QSize sizeHint() const override { return {824, 460}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildControls();
    void buildTrimBar();
    void layoutPanels();
    void refreshTime(double position);
    void refreshPlaying(bool playing);
    void showControls();
    // While playing, the controls go once nobody is on them: not dragging the scrubber, the
    // pointer not over them.
    void hideControlsUnlessInUse();
    void endTrimming(bool confirmed);

    PlaybackEngine* m_player;
    std::optional<PlayerItem> m_item;
    QString m_path;
    FilmstripLoader* m_filmstrip = nullptr; // made when trimming first begins

    FloatingPanel* m_controls = nullptr;
    IconButton* m_playButton = nullptr;
    Label* m_elapsed = nullptr;
    Scrubber* m_scrubber = nullptr;
    Label* m_total = nullptr;

    FloatingPanel* m_trimBar = nullptr;
    TrimTrack* m_trimTrack = nullptr;
    Label* m_trimTimes = nullptr;
    QPushButton* m_trimCancel = nullptr;
    PillButton* m_trimConfirm = nullptr;
    TrimCompletion m_trimCompletion;
    double m_positionBeforeTrim = 0;
    QPointer<QWidget> m_focusBeforeTrim;

    QTimer m_hideControls; // floating controls fade out while playing and the mouse rests
};
