#pragma once

#include "WaitFor.h"

#include <QProcess>
#include <QRect>
#include <QStringList>

#include <gtest/gtest.h>

// Runs lumora-click-target: another X client with a white window that reports its presses.
class ClickTarget final {
public:
    explicit ClickTarget(const QRect& frame) {
        m_process.start(QStringLiteral(LUMORA_CLICK_TARGET),
                        {QString::number(frame.x()), QString::number(frame.y()),
                         QString::number(frame.width()), QString::number(frame.height())});
        m_ready = waitFor([this] { return lines().filter(QStringLiteral("ready")).size() == 1; },
                          std::chrono::seconds(10));
    }
    ~ClickTarget() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool isReady() const { return m_ready; }
    // "press <button> <x> <y>" lines, in window coordinates.
    QStringList presses() { return lines().filter(QStringLiteral("press ")); }

private:
    QStringList lines() {
        m_output += QString::fromLatin1(m_process.readAllStandardOutput());
        return m_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QProcess m_process;
    QString m_output;
    bool m_ready = false;
};

// Moves the pointer and clicks through the XTest extension, as a user would.
inline void xdotoolClick(QPoint at, int button) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                   QStringLiteral("click"), QString::number(button)});
    ASSERT_TRUE(xdotool.waitForFinished(10000));
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}

// Moves the pointer through the XTest extension, as a user would, without clicking.
inline void xdotoolMove(QPoint to) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
    ASSERT_TRUE(xdotool.waitForFinished(10000));
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}
