#pragma once

#include "ui/HotKeyTexts.h"
#include "windows/overlays/RecordingBarDelegate.h"

#include <QPointer>
#include <QWidget>

class FloatingWindows;
class HudBackground;
class IconButton;
class Label;
class LevelMeter;
class QScreen;
class QTimer;
class RecordingDot;

// The floating pill at the bottom centre of the recorded screen: blinking dot, elapsed time,
// microphone meter and the stop, pause/resume, restart, camera and discard buttons. It never
// takes focus, stays above other windows on every desktop and is dragged by its background.
// Built for one recording; the owner shows it, feeds it and closes it.
class RecordingBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 330;
    static constexpr int kHeight = 50;
    static constexpr int kBlinkIntervalMs = 600;

    // `windows` outlives the window.
    RecordingBar(QScreen* screen, FloatingWindows& windows);
    ~RecordingBar() override;

    // Held weakly; the delegate must be a QObject (see RecordingBarDelegate).
    void setBarDelegate(RecordingBarDelegate* delegate);
    RecordingBarDelegate* barDelegate() const;

    using QWidget::update;
    void update(double elapsed, bool paused, bool cameraVisible);
    void setMicLevel(float level);
    // The final look while the file is finished: "Saving…", every button disabled.
    void setSaving();
    // The stop and pause buttons name their hot keys in their tool-tips where one is bound
    // (HotKeyTexts::preferred() until told otherwise).
    void setHotKeyTexts(const HotKeyTexts& texts);

    // Where the bar goes on a screen whose available area is the given rectangle.
    static QRect frameFor(const QRect& availableGeometry);

    // The blink timer's handler: toggles the dot unless paused.
    void blinkTick();
    bool isBlinking() const;

    bool isPausedUI() const { return m_isPausedUI; }
    Label* timeLabel() const { return m_timeLabel; }
    LevelMeter* meter() const { return m_meter; }
    RecordingDot* dot() const { return m_dot; }
    IconButton* stopButton() const { return m_stopButton; }
    IconButton* pauseButton() const { return m_pauseButton; }
    IconButton* restartButton() const { return m_restartButton; }
    IconButton* cameraButton() const { return m_cameraButton; }
    IconButton* discardButton() const { return m_discardButton; }

    void stopTapped();
    void pauseTapped();
    void restartTapped();
    void discardTapped();
    void cameraTapped();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateToolTips();

    void send(void (RecordingBarDelegate::*operation)());

    RecordingBarDelegate* m_delegate = nullptr;
    QPointer<QObject> m_delegateObject;
    RecordingDot* m_dot;
    Label* m_timeLabel;
    IconButton* m_pauseButton;
    IconButton* m_stopButton;
    IconButton* m_restartButton;
    IconButton* m_discardButton;
    IconButton* m_cameraButton;
    LevelMeter* m_meter;
    QTimer* m_blink = nullptr;
    bool m_isPausedUI = false;
    HotKeyTexts m_hotKeys;
    QPoint m_dragOffset;
    bool m_dragging = false;
};
