// What a screen reader gets from the real lumora binary, read over AT-SPI with the desktop's own
// client library (tests/app/atspi-probe, through python3-gi): the roles of the windows, the
// welcome window's heading, the countdown's spoken digits and where the review window starts.
#include "EndToEnd.h"
#include "PrivateSessionBus.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;

QJsonObject lastJson(const QByteArray& output) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(lines.last()).object();
}

// Every object under `node` that matches, depth first.
void collect(const QJsonObject& node, const std::function<bool(const QJsonObject&)>& match, QList<QJsonObject>& out) {
    if (match(node))
        out.push_back(node);
    for (const QJsonValue& child : node[QStringLiteral("children")].toArray())
        collect(child.toObject(), match, out);
}

bool has(const QJsonObject& node, const char* state) {
    return node[QStringLiteral("states")].toArray().contains(QString::fromLatin1(state));
}

class LumoraScreenReader : public ::testing::Test {
protected:
    void SetUp() override {
        if (QProcess::execute("/usr/bin/python3", {"-c", "import gi; gi.require_version('Atspi', '2.0')"}) != 0 ||
            !QFile::exists("/usr/libexec/at-spi-bus-launcher"))
            GTEST_SKIP() << "no AT-SPI client (python3-gi, gir1.2-atspi-2.0, at-spi2-core)";
        ASSERT_FALSE(m_bus.address().isEmpty());
        m_env = m_bus.environment();
        m_env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        m_env.insert("NO_AT_BRIDGE", "0");
        m_atBus.setProcessEnvironment(m_env);
        m_atBus.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
        ASSERT_TRUE(m_atBus.waitForStarted());
        const QString settings =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Lumora/settings.json";
        QFile::remove(settings); // a first launch: the welcome window shows
        if (m_onboarded) {
            QDir().mkpath(QFileInfo(settings).absolutePath());
            QFile f(settings);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(R"({"onboarded": true, "countdown": false})");
        }
        m_lumora.setProcessEnvironment(m_env);
        m_lumora.start(QStringLiteral(LUMORA_BINARY), {});
        ASSERT_TRUE(m_lumora.waitForStarted());
    }
    void TearDown() override {
        for (QProcess* p : {&m_lumora, &m_atBus})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
    }
    QJsonObject probe(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start("/usr/bin/python3", QStringList{ATSPI_PROBE} + args);
        p.waitForFinished(60000);
        return lastJson(p.readAllStandardOutput());
    }
    QList<QJsonObject> find(const QJsonObject& root, const std::function<bool(const QJsonObject&)>& match) {
        QList<QJsonObject> out;
        collect(root, match, out);
        return out;
    }

    bool m_onboarded = false;
    PrivateSessionBus m_bus;
    QProcessEnvironment m_env;
    QProcess m_atBus;
    QProcess m_lumora;
};

TEST_F(LumoraScreenReader, HearsFramesAHeadingTheCountdownAndAFocusedNamedControl) {
    QJsonObject app;
    ASSERT_TRUE(waitFor([&] {
        app = probe({"tree", "lumora"});
        return !find(app, [](const QJsonObject& o) { return o["name"].toString() == "Welcome to Lumora"; }).isEmpty();
    }, 30s)) << QJsonDocument(app).toJson().left(2000).toStdString();

    // The windows are frames and the welcome window a dialog, never fillers.
    QStringList windows;
    for (const QJsonValue& w : app["children"].toArray())
        windows << w.toObject()["role"].toString();
    EXPECT_FALSE(windows.contains("filler")) << windows.join(", ").toStdString();
    EXPECT_TRUE(windows.contains("frame")) << windows.join(", ").toStdString();
    const QList<QJsonObject> dialogs = find(app, [](const QJsonObject& o) { return o["role"].toString() == "dialog"; });
    QStringList dialogNames;
    for (const QJsonObject& d : dialogs)
        dialogNames << d["name"].toString();
    ASSERT_EQ(dialogs.size(), 1) << "the welcome window, not " << dialogNames.join(", ").toStdString();
    // Orca opens a dialog with its name and its labels ("Welcome to Lumora dialog Three quick
    // permissions…"); the heading is there to jump to.
    EXPECT_EQ(dialogs[0]["name"].toString(), "Welcome to Lumora");
    const auto headings = find(dialogs[0], [](const QJsonObject& o) { return o["role"].toString() == "heading"; });
    ASSERT_EQ(headings.size(), 1);
    EXPECT_EQ(headings[0]["name"].toString(), "Welcome to Lumora");
    for (const QJsonObject& image : find(dialogs[0], [](const QJsonObject& o) { return o["role"].toString() == "image"; }))
        EXPECT_FALSE(has(image, "showing")) << "a decorative image a reader would stop on";

    // The countdown: Orca speaks a notification as it shows, so each digit is one.
    QProcess events;
    events.setProcessEnvironment(m_env);
    events.start("/usr/bin/python3", {ATSPI_PROBE, "events", "lumora", "7"});
    ASSERT_TRUE(events.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return events.canReadLine(); }, 20s)) << "the probe never listened";
    EndToEnd::lumora({"--toggle-recording"}, m_env);
    ASSERT_TRUE(events.waitForFinished(30000));
    QStringList spoken;
    for (const QJsonValue& e : lastJson(events.readAllStandardOutput())["events"].toArray()) {
        const QJsonObject event = e.toObject();
        if (event["type"].toString() == "object:state-changed:showing" && event["detail1"].toInt() == 1 &&
            event["role"].toString() == "notification")
            spoken << event["name"].toString();
    }
    EXPECT_EQ(spoken.mid(0, 4), (QStringList{"3", "2", "1", "Recording started"})) << spoken.join(", ").toStdString();

    // The bar: the microphone's level is a value, and a pause is said in words, not only in
    // the dot's colour.
    const auto named = [&](const QJsonObject& tree, const QString& name) {
        return find(tree, [&](const QJsonObject& o) { return o["name"].toString() == name; });
    };
    QList<QJsonObject> meter;
    ASSERT_TRUE(waitFor([&] { return !(meter = named(probe({"tree", "lumora"}), "Microphone level")).isEmpty(); }, 10s));
    EXPECT_EQ(meter[0]["role"].toString(), "progress bar");
    EXPECT_TRUE(meter[0].contains("value"));
    EXPECT_DOUBLE_EQ(meter[0]["maximum"].toDouble(), 100);
    EndToEnd::lumora({"--toggle-pause"}, m_env);
    EXPECT_TRUE(waitFor([&] { return !named(probe({"tree", "lumora"}), "Paused").isEmpty(); }, 10s))
        << "nothing says the take is paused";

    // Stopped, the take opens for review with the keyboard on a named control.
    EndToEnd::lumora({"--toggle-recording"}, m_env);
    QList<QJsonObject> focused;
    ASSERT_TRUE(waitFor([&] {
        const QJsonObject tree = probe({"tree", "lumora"});
        for (const QJsonObject& frame : find(tree, [](const QJsonObject& o) {
                 return o["role"].toString() == "frame" && o["name"].toString().startsWith("Lumora 2");
             })) {
            focused = find(frame, [](const QJsonObject& o) { return has(o, "focused"); });
            const auto sliders = find(frame, [](const QJsonObject& o) { return o["role"].toString() == "slider"; });
            if (!focused.isEmpty() && sliders.size() == 3)
                return true;
        }
        return false;
    }, 30s)) << "no review window with the focus and its three time sliders";
    EXPECT_FALSE(focused[0]["name"].toString().isEmpty());
}

// Past the welcome window: the control panel alone.
class LumoraScreenReaderOnboarded : public LumoraScreenReader {
protected:
    LumoraScreenReaderOnboarded() { m_onboarded = true; }
};

// The bubble's Size choice from the keyboard: each new choice takes the focus, as a radio button
// does, so a reader says it ("Large, selected radio button") rather than nothing.
TEST_F(LumoraScreenReaderOnboarded, TheNewChoiceOfASegmentedControlTakesTheFocus) {
    QJsonObject focus;
    ASSERT_TRUE(waitFor([&] {
        QProcess::execute("xdotool", {"search", "--name", "^Lumora$", "windowfocus"});
        focus = probe({"focus", "lumora", "Size"});
        return focus["focused"].toBool();
    }, 30s)) << "the Size choice never took the focus";
    QProcess events;
    events.setProcessEnvironment(m_env);
    events.start("/usr/bin/python3", {ATSPI_PROBE, "events", "lumora", "3"});
    ASSERT_TRUE(waitFor([&] { return events.canReadLine(); }, 20s)) << "the probe never listened";
    QProcess::execute("xdotool", {"key", "Right"});
    ASSERT_TRUE(events.waitForFinished(20000));
    QStringList focused;
    for (const QJsonValue& e : lastJson(events.readAllStandardOutput())["events"].toArray()) {
        const QJsonObject event = e.toObject();
        if (event["type"].toString() == "object:state-changed:focused" && event["detail1"].toInt() == 1)
            focused << event["role"].toString() + " " + event["name"].toString();
    }
    EXPECT_TRUE(focused.contains("radio button Large")) << focused.join(", ").toStdString();
}

} // namespace
