#pragma once

#include "platform/camera/CameraDevice.h"
#include "platform/camera/CameraOutcome.h"
#include "platform/camera/CameraSession.h"
#include "settings/BubbleShape.h"
#include "windows/bubble/BubbleScreen.h"

#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class BubbleView;
class CameraBackend;
class FloatingWindows;
class QScreen;
class QVariantAnimation;

// The floating webcam window: a borderless window that never takes focus, above normal
// windows on every desktop, showing the camera as a circle, a rounded square or a wide tile in
// four sizes. It owns the camera session feeding its view. Main thread only; the session's
// work runs on its own queue.
class CameraBubble final : public QWidget {
    Q_OBJECT
public:
    // The camera comes through the backend; without screens, the bubble is placed on the desktop's.
    // `windows` outlives the bubble.
    CameraBubble(std::unique_ptr<CameraBackend> backend, FloatingWindows& windows, BubbleScreens screens = {});
    ~CameraBubble() override;

    // The desktop's screens, the main screen first.
    QList<BubbleScreen> desktopScreens() const;

    BubbleShape shape() const { return m_shape; }
    // Stores the shape, gives it to the view and animates to the new size around the centre.
    void setShape(BubbleShape shape);
    long long sizeIndex() const { return m_sizeIndex; }
    // Any index is accepted; dimensions() clamps it.
    void setSizeIndex(long long index);

    QSizeF dimensions() const;
    // Resizes the window to dimensions() around its centre, kept inside its screen.
    void applySize(bool animate);
    // Moves the bubble to the screen's bottom-left corner unless it is on that screen already.
    void ensureOn(QScreen* screen);
    void ensureOn(const BubbleScreen& screen);

    // Shows the bubble without taking focus and starts the camera with that identifier, else
    // the default camera; the placeholder shows when there is no camera or no access.
    void show(const std::optional<QString>& deviceID);
    // Hides the bubble and stops the camera; the camera stays attached for the next show.
    void hide();

    // While on, and where the bubble floats above every window (bypassing the window manager,
    // on sway), Lumora's other windows cut it where they lie over it: it looks stacked below
    // them. Off during a take, when the bubble is part of what is recorded.
    void setBelowOwnWindows(bool below);
    bool isBelowOwnWindows() const { return m_belowOwnWindows; }

    BubbleView* bubbleView() const { return m_bubbleView; }
    CameraSession& session() { return m_session; }
    // Where the bubble is, or is going when it animates: exact, unlike the window's whole
    // pixels.
    QRectF frame() const { return m_frame; }

signals:
    // The camera request of a show() was answered.
    void cameraSettled(CameraOutcome outcome);

protected:
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BubbleScreen describe(const QScreen* screen) const;

    FloatingWindows& m_windows;
    void place(const QRectF& frame, bool animate);
    void setWindowFrame(const QRectF& frame);
    void cutToShape();
    void cameraAnswered(CameraOutcome outcome);

    CameraSession m_session;
    BubbleView* m_bubbleView = nullptr;
    BubbleShape m_shape;
    bool m_belowOwnWindows = false;
    bool m_hiddenUnderOwnWindows = false; // its window shape set empty
    long long m_sizeIndex;
    BubbleScreens m_screens;
    QRectF m_frame;
    QRect m_placedGeometry; // the last geometry the bubble gave its window itself
    QVariantAnimation* m_resizeAnimation = nullptr;
};
