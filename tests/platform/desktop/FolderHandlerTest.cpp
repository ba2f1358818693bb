// Which application shows a folder when no file manager answers on the bus.
#include "platform/desktop/FolderHandler.h"

#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QByteArray entry(const char* name, const char* categories, const char* exec, const char* extra = "") {
    return QByteArray("[Desktop Entry]\nType=Application\nName=") + name + "\nCategories=" + categories +
           "\nExec=" + exec + "\nMimeType=inode/directory;\n" + extra;
}

struct Desktop {
    QTemporaryDir root;
    FolderHandler::Places places() const {
        return {root.filePath("config"), {root.filePath("etc-xdg")}, root.filePath("data"),
                {root.filePath("usr-share")}, {QStringLiteral("gnome")}};
    }
    QString user(const char* file) const { return root.filePath(QStringLiteral("config/") + file); }
    QString system(const char* file) const { return root.filePath(QStringLiteral("usr-share/applications/") + file); }
    void install() const {
        write(system("files.desktop"), entry("Files", "GNOME;GTK;Utility;Core;FileManager;", "nautilus --new-window %U"));
        write(system("browser.desktop"), entry("Web Browser", "Network;WebBrowser;", "browser %u"));
        write(system("gone.desktop"), entry("Gone", "FileManager;", "gone %U", "Hidden=true\n"));
    }
};

} // namespace

TEST(FolderHandler, FindsTheDefaultApplicationForFoldersAsTheDesktopWould) {
    const QByteArray defaults = "[Default Applications]\ninode/directory=";
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, QByteArray>> lists; // mimeapps.list-style files, under the root
        const char* expected;                                   // desktop id, or "" for none
    };
    const Case cases[] = {
        {"the user's default", {{"config/mimeapps.list", defaults + "files.desktop;"}}, "files.desktop"},
        {"a browser chosen as default is what the desktop would open",
         {{"config/mimeapps.list", defaults + "browser.desktop;"}}, "browser.desktop"},
        {"a default that is not installed gives way to the next",
         {{"config/mimeapps.list", defaults + "missing.desktop;files.desktop;"}}, "files.desktop"},
        {"a hidden entry is not installed",
         {{"config/mimeapps.list", defaults + "gone.desktop;"},
          {"usr-share/applications/mimeapps.list", defaults + "browser.desktop;"}},
         "browser.desktop"},
        {"the desktop's own list before the general one",
         {{"config/mimeapps.list", defaults + "files.desktop;"},
          {"config/gnome-mimeapps.list", defaults + "browser.desktop;"}},
         "browser.desktop"},
        {"the user's list before the system's",
         {{"config/mimeapps.list", defaults + "files.desktop;"},
          {"etc-xdg/mimeapps.list", defaults + "browser.desktop;"}},
         "files.desktop"},
        {"no default: the associations the system cached",
         {{"usr-share/applications/mimeinfo.cache", "[MIME Cache]\ninode/directory=files.desktop;browser.desktop;"}},
         "files.desktop"},
        {"an association the user removed is passed over",
         {{"config/mimeapps.list", "[Removed Associations]\ninode/directory=files.desktop;"},
          {"usr-share/applications/mimeinfo.cache", "[MIME Cache]\ninode/directory=files.desktop;browser.desktop;"}},
         "browser.desktop"},
        {"nothing handles folders", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Desktop desktop;
        desktop.install();
        for (const auto& [file, text] : c.lists)
            write(desktop.root.filePath(QString::fromUtf8(file)), text + "\n");
        const std::optional<FolderHandler::Application> app = FolderHandler(desktop.places()).defaultApplication();
        EXPECT_EQ(app ? app->id : QString(), QString::fromUtf8(c.expected));
    }
}

TEST(FolderHandler, StartsOnlyAFileManagerAndHandsItTheFolderAsOneArgument) {
    Desktop desktop;
    desktop.install();
    const QString record = desktop.root.filePath("arguments");
    const QString script = desktop.root.filePath("bin/file-manager");
    write(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    write(desktop.system("manager.desktop"),
          entry("Manager", "System;FileTools;FileManager;", (("\"" + script + "\" --select %F").toUtf8()).constData()));
    const QString folder = desktop.root.filePath("Videos/Lumora; $(touch pwned) \"x\"");
    QDir().mkpath(folder);

    write(desktop.user("mimeapps.list"), "[Default Applications]\ninode/directory=browser.desktop;\n");
    EXPECT_FALSE(FolderHandler(desktop.places()).openInFileManager(QUrl::fromLocalFile(folder)))
        << "a web browser is no file manager";

    write(desktop.user("mimeapps.list"), "[Default Applications]\ninode/directory=manager.desktop;\n");
    ASSERT_TRUE(FolderHandler(desktop.places()).openInFileManager(QUrl::fromLocalFile(folder)));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(script + ".out"); }));
    QFile out(script + ".out");
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(out.readAll()), QStringLiteral("--select\n") + folder + QLatin1Char('\n'));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("pwned")));
}

TEST(FolderHandler, SplitsExecLinesByTheirQuotingRules) {
    struct Case {
        const char* exec;
        std::optional<QStringList> expected;
    };
    const Case cases[] = {
        {"nautilus --new-window %U", QStringList{"nautilus", "--new-window", "%U"}},
        {"  dolphin   %u ", QStringList{"dolphin", "%u"}},
        {R"("/opt/My Files/fm" "a \"b\" \\ \$c" %F)", QStringList{"/opt/My Files/fm", R"(a "b" \ $c)", "%F"}},
        {R"(fm "")", QStringList{"fm", ""}},
        {R"(fm "unterminated)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(FolderHandler::splitExec(QString::fromUtf8(c.exec)), c.expected);
    }
}
