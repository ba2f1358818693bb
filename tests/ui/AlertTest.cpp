// Alerts over a take: whichever way an alert is shown, a click on the recording's bar (a window
// that never takes the focus) still reaches it while the alert is open. The clicks go through
// the window system's path, where Qt blocks the windows a modal one covers.
#include "ui/Alert.h"
#include "ui/AlertDialog.h"
#include "ui/Contrast.h"
#include "ui/Palette.h"

#include "WaitFor.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

AlertDialog* openAlert() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<AlertDialog*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

struct AlertCase {
    const char* name;
    bool waits; // returns once dismissed
    std::function<void()> show;
};

TEST(Alert, NeverBlocksAWindowThatDoesNotTakeTheFocus) {
    const AlertCase cases[] = {
        {"showAlert", true, [] { showAlert("Couldn't start recording", "The portal did not answer."); }},
        {"showPathAlert", true, [] { showPathAlert("Export failed", "It is still in", "/tmp/take.mov"); }},
        {"presentAlert", false, [] { presentAlert("Recording stopped", "PipeWire went away."); }},
    };
    for (const AlertCase& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton bar("Stop");
        bar.setAttribute(Qt::WA_ShowWithoutActivating);
        bar.setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        bar.resize(120, 40);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        int clicks = 0;
        QObject::connect(&bar, &QPushButton::clicked, [&] { ++clicks; });

        bool clickedWhileOpen = false;
        bool alertSeen = false;
        const auto clickThenDismiss = [&] {
            AlertDialog* box = openAlert();
            alertSeen = box != nullptr;
            QTest::mouseClick(bar.windowHandle(), Qt::LeftButton, {}, QPoint(60, 20));
            clickedWhileOpen = clicks == 1;
            if (box)
                box->done(QDialog::Accepted);
        };
        if (c.waits) {
            QTimer::singleShot(0, clickThenDismiss);
            c.show(); // returns once clickThenDismiss dismissed it
        } else {
            c.show();
            ASSERT_TRUE(waitFor([] { return openAlert() != nullptr; }));
            clickThenDismiss();
        }
        EXPECT_TRUE(alertSeen);
        EXPECT_TRUE(clickedWhileOpen) << "the alert blocked the bar";
        EXPECT_TRUE(waitFor([] { return openAlert() == nullptr; }));
    }
}

TEST(Alert, OneThatDoesNotWaitReturnsAtOnceAndIsGoneOnceDismissed) {
    presentAlert("Recording stopped", "PipeWire went away.");
    AlertDialog* box = openAlert();
    ASSERT_NE(box, nullptr) << "shown before it returns";
    EXPECT_EQ(box->title(), "Recording stopped");
    EXPECT_EQ(box->message(), "PipeWire went away.");
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    QPointer<AlertDialog> alive(box);
    box->done(QDialog::Accepted);
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return alive.isNull();
    })) << "kept after it was dismissed";
}

// The alerts as a user sees them: Lumora's dark dialog, its window title and its own title whole
// (the title bar leaves room for the window manager's button), its message wrapped, never cut,
// and only a close button from the window manager.
TEST(Alert, IsADarkDialogWideEnoughForItsTitleAndText) {
    struct Case {
        const char* title;
        const char* message;
    };
    const Case cases[] = {
        {"Could not show the file", "No file manager could be opened."},
        {"Recording stopped", "The screen could no longer be captured: the desktop's screen sharing ended. "
                              "What was recorded until then is kept and opens for review."},
        {"Export failed", "A very long message that goes on and on, as some errors from a library do, so "
                          "that it must wrap over several lines rather than widen the window without end "
                          "or be cut off at its edge."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        presentAlert(c.title, c.message);
        AlertDialog* box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = openAlert()) && QTest::qWaitForWindowExposed(box); }));
        const Qt::WindowFlags flags = box->windowFlags();
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
        EXPECT_GE(contrastRatio(box->palette().color(QPalette::WindowText), box->palette().color(QPalette::Window)), 7.0);
        EXPECT_LT(box->palette().color(QPalette::Window).lightnessF(), 0.25) << "dark";

        QFont bar = box->font();
        bar.setBold(true);
        bar.setPointSizeF(bar.pointSizeF() * 1.15);
        EXPECT_GE(box->width(), QFontMetrics(bar).horizontalAdvance(box->windowTitle()) + 100)
            << "the title bar's title fits beside its close button";
        for (QLabel* label : {box->titleLabel(), box->messageLabel()}) {
            const QRect inside = QRect(label->mapTo(box, QPoint(0, 0)), label->size());
            EXPECT_TRUE(box->rect().contains(inside));
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "text cut off";
        }
        EXPECT_GE(box->titleLabel()->width(),
                  QFontMetrics(box->titleLabel()->font()).horizontalAdvance(box->titleLabel()->text()))
            << "the title on one line";
        EXPECT_LE(box->width(), AlertDialog::kMaximumWidth);
        box->done(QDialog::Accepted);
        ASSERT_TRUE(waitFor([] { return openAlert() == nullptr; }));
    }
}

} // namespace
