// Alerts over a take: whichever way an alert is shown, a click on the recording's bar (a window
// that never takes the focus) still reaches it while the alert is open. The clicks go through
// the window system's path, where Qt blocks the windows a modal one covers.
#include "ui/Alert.h"

#include "WaitFor.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

QMessageBox* openAlert() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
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
            QMessageBox* box = openAlert();
            alertSeen = box != nullptr;
            QTest::mouseClick(bar.windowHandle(), Qt::LeftButton, {}, QPoint(60, 20));
            clickedWhileOpen = clicks == 1;
            if (box)
                box->done(QMessageBox::Ok);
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
    QMessageBox* box = openAlert();
    ASSERT_NE(box, nullptr) << "shown before it returns";
    EXPECT_EQ(box->text(), "Recording stopped");
    EXPECT_EQ(box->informativeText(), "PipeWire went away.");
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    QPointer<QMessageBox> alive(box);
    box->done(QMessageBox::Ok);
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return alive.isNull();
    })) << "kept after it was dismissed";
}

} // namespace
