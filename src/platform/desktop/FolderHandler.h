#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The desktop's default application for folders (the "inode/directory" type), found the way the
// freedesktop.org MIME-applications rules find it, and started only when it is a file manager.
// xdg-open hands a folder to whatever claims it, and with no file manager installed that was a
// web browser showing "Index of file:///…", which is no way to show a person where a file is.
class FolderHandler final {
public:
    // Where the rules look, normally from the environment (XDG_CONFIG_HOME, XDG_CONFIG_DIRS,
    // XDG_DATA_HOME, XDG_DATA_DIRS, XDG_CURRENT_DESKTOP and their defaults).
    struct Places {
        QString configHome;
        QStringList configDirs;
        QString dataHome;
        QStringList dataDirs;
        QStringList currentDesktops; // lower case, in preference order
        static Places fromEnvironment();
    };

    struct Application {
        QString id;            // "org.gnome.Nautilus.desktop"
        QString path;          // its desktop file
        QStringList exec;      // the Exec line split into arguments, field codes still in place
        QStringList categories;
        QString name;
        QString icon;
        bool isFileManager() const { return categories.contains(QStringLiteral("FileManager")); }
        // The command for `folder`, field codes replaced: the folder is always one argument of
        // its own, never read by a shell.
        QStringList commandFor(const QUrl& folder) const;
    };

    explicit FolderHandler(Places places);

    // The application that opens folders by default, if any is installed.
    std::optional<Application> defaultApplication() const;
    // Starts the default application on `folder` when it is a file manager; false otherwise or
    // when it could not be started.
    bool openInFileManager(const QUrl& folder) const;

    // One desktop file's Exec value split as its quoting rules say; nullopt when malformed.
    static std::optional<QStringList> splitExec(const QString& exec);

private:
    std::optional<Application> load(const QString& id) const;
    QStringList applicationDirs() const;

    Places m_places;
};
