// Hot keys through the desktop's own keyboard settings, written with GNOME's real settings tool.
#include "platform/hotkeys/DesktopShortcuts.h"
#include "platform/hotkeys/GnomeShortcuts.h"
#include "platform/hotkeys/SwayShortcuts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kList = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString kEntry = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:");
const QString kBase = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");

// GSettings' key-file backend in a folder of the test's own: the same schemas, the same tool, no
// dconf service, nothing of the machine's settings touched.
class PrivateGSettings final {
public:
    PrivateGSettings() {
        qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
        qputenv("GSETTINGS_BACKEND", "keyfile");
    }
    ~PrivateGSettings() {
        qunsetenv("GSETTINGS_BACKEND");
        qunsetenv("XDG_CONFIG_HOME");
    }
    QString get(const QString& schema, const QString& key) const { return run({QStringLiteral("get"), schema, key}); }
    void set(const QString& schema, const QString& key, const QString& value) const {
        run({QStringLiteral("set"), schema, key, value});
    }
    static QString run(const QStringList& arguments) {
        QProcess tool;
        tool.start(QStringLiteral("gsettings"), arguments);
        EXPECT_TRUE(tool.waitForFinished(5000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

private:
    QTemporaryDir m_home;
};

bool haveGnomeSchemas() { return !QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty() && GnomeShortcuts::available(); }

} // namespace

TEST(GnomeShortcuts, AddsBothToTheCustomShortcutsOnceAndKeepsThePersonsOwn) {
    if (!haveGnomeSchemas())
        GTEST_SKIP() << "gsettings or GNOME's media-keys schema is not installed";
    PrivateGSettings settings;
    // A shortcut the person made in Settings before.
    const QString theirs = kBase + QStringLiteral("custom0/");
    settings.set(kEntry + theirs, QStringLiteral("name"), QStringLiteral("'Terminal'"));
    settings.set(kEntry + theirs, QStringLiteral("command"), QStringLiteral("'gnome-terminal'"));
    settings.set(kEntry + theirs, QStringLiteral("binding"), QStringLiteral("'<Super>t'"));
    settings.set(kList, QStringLiteral("custom-keybindings"), QStringLiteral("['") + theirs + QStringLiteral("']"));

    GnomeShortcuts gnome;
    const std::vector<DesktopShortcut> wanted = RemoteShortcuts::forProgram(QStringLiteral("lumora"));
    EXPECT_EQ(gnome.boundKeys(wanted), (std::vector<std::optional<QKeyCombination>>{std::nullopt, std::nullopt}));
    ASSERT_FALSE(gnome.add(wanted));
    ASSERT_FALSE(gnome.add(wanted)) << "a second time changes nothing";

    // What GNOME's Settings lists: the person's shortcut, then Lumora's two, each whole.
    const std::optional<QStringList> listed =
        GnomeShortcuts::parseStringArray(settings.get(kList, QStringLiteral("custom-keybindings")));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3) << listed->join(' ').toStdString();
    EXPECT_EQ(listed->front(), theirs);
    struct Expected {
        const char* name;
        const char* command;
        const char* binding;
    };
    const Expected expected[] = {{"'Lumora: start / stop'", "'lumora --toggle-recording'", "'<Control><Alt>r'"},
                                 {"'Lumora: pause / resume'", "'lumora --toggle-pause'", "'<Control><Alt>p'"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        const QString entry = kEntry + listed->at(i + 1);
        EXPECT_EQ(settings.get(entry, QStringLiteral("name")), QLatin1String(expected[i].name));
        EXPECT_EQ(settings.get(entry, QStringLiteral("command")), QLatin1String(expected[i].command));
        EXPECT_EQ(settings.get(entry, QStringLiteral("binding")), QLatin1String(expected[i].binding));
    }
    EXPECT_EQ(settings.get(kEntry + theirs, QStringLiteral("command")), QStringLiteral("'gnome-terminal'"));

    // The person picks other keys in Settings: that is what the panel then shows.
    settings.set(kEntry + listed->at(1), QStringLiteral("binding"), QStringLiteral("'<Super><Shift>F9'"));
    EXPECT_EQ(gnome.boundKeys(wanted),
              (std::vector<std::optional<QKeyCombination>>{
                  QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_F9),
                  QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_P)}));
}

// GNOME runs a custom shortcut's command through GLib's argument parser, which reads quotes as a
// POSIX shell does: a program in a folder with spaces and quotes starts with exactly its options.
TEST(GnomeShortcuts, TheStoredCommandStartsTheProgramWithItsOptionWhereverItIs) {
    if (!haveGnomeSchemas())
        GTEST_SKIP() << "gsettings or GNOME's media-keys schema is not installed";
    PrivateGSettings settings;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Lumora's build $(x)"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/lumora");
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n");
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString quoted = RemoteShortcuts::programForCommands(program, QString());
    ASSERT_FALSE(GnomeShortcuts().add(RemoteShortcuts::forProgram(quoted)));

    const QStringList listed = GnomeShortcuts::parseStringArray(settings.get(kList, QStringLiteral("custom-keybindings"))).value();
    ASSERT_EQ(listed.size(), 2);
    QString command = settings.get(kEntry + listed.front(), QStringLiteral("command"));
    ASSERT_TRUE(command.size() > 2);
    // Undo the GVariant quoting as GNOME does when it reads the setting.
    QProcess reader;
    reader.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                             QStringLiteral("import ast,sys,shlex,subprocess; c=ast.literal_eval(sys.argv[1]); "
                                                            "subprocess.run(shlex.split(c), check=True)"),
                                             command});
    ASSERT_TRUE(reader.waitForFinished(10000));
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    QFile arguments(folder + QStringLiteral("/arguments"));
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    EXPECT_EQ(arguments.readAll(), QByteArray("--toggle-recording\n"));
}

TEST(GnomeShortcuts, ReadsAndWritesTheDesktopsNotations) {
    struct Accelerator {
        QKeyCombination keys;
        const char* text;
    };
    const Accelerator accelerators[] = {
        {QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_R), "<Control><Alt>r"},
        {QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_F12), "<Shift><Super>F12"},
        {QKeyCombination(Qt::ControlModifier, Qt::Key_7), "<Control>7"},
    };
    for (const Accelerator& a : accelerators) {
        SCOPED_TRACE(a.text);
        EXPECT_EQ(GnomeShortcuts::accelerator(a.keys), QString::fromLatin1(a.text));
        EXPECT_EQ(GnomeShortcuts::fromAccelerator(QString::fromLatin1(a.text)), a.keys);
    }
    EXPECT_EQ(GnomeShortcuts::fromAccelerator(QStringLiteral("<Primary><Alt>R")),
              QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_R));
    for (const char* unreadable : {"", "<Hyper>r", "<Control>", "<Control><Alt>Return;"})
        EXPECT_FALSE(GnomeShortcuts::fromAccelerator(QString::fromLatin1(unreadable))) << unreadable;
    EXPECT_FALSE(GnomeShortcuts::accelerator(QKeyCombination(Qt::ControlModifier, Qt::Key_Escape)));

    struct Array {
        const char* text;
        std::optional<QStringList> items;
    };
    const Array arrays[] = {
        {"@as []", QStringList{}},
        {"[]", QStringList{}},
        {"['/a/', '/b/']", QStringList{"/a/", "/b/"}},
        {R"(["it's", 'x\'y'])", QStringList{"it's", "x'y"}},
        {"['/a/' '/b/']", std::nullopt},
        {"['/a/", std::nullopt},
    };
    for (const Array& a : arrays) {
        SCOPED_TRACE(a.text);
        EXPECT_EQ(GnomeShortcuts::parseStringArray(QString::fromUtf8(a.text)), a.items);
        if (a.items) {
            EXPECT_EQ(GnomeShortcuts::parseStringArray(GnomeShortcuts::stringArray(*a.items)), a.items);
        }
    }
}

TEST(SwayShortcuts, ShowsTheLinesForSwaysConfiguration) {
    SwayShortcuts sway;
    EXPECT_FALSE(sway.canAdd());
    EXPECT_TRUE(sway.add(RemoteShortcuts::forProgram(QStringLiteral("lumora"))));
    EXPECT_EQ(sway.instructions(RemoteShortcuts::forProgram(QStringLiteral("lumora"))),
              QStringLiteral("bindsym Ctrl+Alt+r exec lumora --toggle-recording\n"
                             "bindsym Ctrl+Alt+p exec lumora --toggle-pause"));
}

TEST(RemoteShortcuts, NamesTheRunningProgramSoTheDesktopStartsThisOne) {
    QTemporaryDir dir;
    const QString installed = dir.filePath(QStringLiteral("bin/lumora"));
    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    QFile(installed).open(QIODevice::WriteOnly);
    EXPECT_EQ(RemoteShortcuts::programForCommands(installed, installed), QStringLiteral("lumora"))
        << "the program on the PATH is this one";
    const QString elsewhere = dir.filePath(QStringLiteral("build/lumora"));
    QDir().mkpath(dir.filePath(QStringLiteral("build")));
    QFile(elsewhere).open(QIODevice::WriteOnly);
    EXPECT_EQ(RemoteShortcuts::programForCommands(elsewhere, installed), elsewhere);
    EXPECT_EQ(RemoteShortcuts::shellQuoted(QStringLiteral("/a b/it's")), QStringLiteral("'/a b/it'\\''s'"));
}
