#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class FloatingWindows;
class HudBackground;
class Label;
class QPropertyAnimation;
class QVariantAnimation;
class QScreen;
class QTimer;

// The 3-2-1 badge in the middle of a screen before a recording starts. A click on it, or
// Escape, cancels.
// Run once; the owner builds a new one for every countdown.
class CountdownWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameter = 190;

    // `windows` outlives the window.
    CountdownWindow(QScreen* screen, FloatingWindows& windows);
    ~CountdownWindow() override;

    // Shows the badge with `from` and counts down one per tick. done is called exactly once, on
    // the main thread, with the badge already hidden: false when the count ran out, true when
    // the user cancelled. It runs from the main loop right after, so the owner may delete the
    // window in it; it still runs if the window is gone by then.
    void run(int from, std::function<void(bool cancelled)> done);
    void run(std::function<void(bool cancelled)> done) { run(3, std::move(done)); }
    // The click handler: stops counting, hides the badge and reports the cancel.
    void cancelTapped();

    // One second per digit; tests count faster. Takes effect at the next run.
    void setTickInterval(int milliseconds) { m_tickMs = milliseconds; }
    bool isCounting() const;
    Label* label() const { return m_label; }
    // The digit's alpha now: 0.2 rising to 1 over 0.35 s after each digit appears.
    qreal digitAlpha() const;
    static QRect frameFor(const QRect& screenGeometry);

signals:
    // A digit was put on the badge (also the first one).
    void digitShown(int digit);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showDigit(int digit);
    void pulse();
    void finish(bool cancelled);

    Label* m_label;
    QWidget* m_stack;
    HudBackground* m_background;
    QPointer<QTimer> m_timer;
    std::function<void(bool)> m_onDone;
    QVariantAnimation* m_pulse = nullptr;
    QPropertyAnimation* m_fade = nullptr;
    int m_tickMs = 1000;
    bool m_pressed = false;
    bool m_grabbedKeys = false;
};
