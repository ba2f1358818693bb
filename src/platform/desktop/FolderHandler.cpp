#include "platform/desktop/FolderHandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

namespace {

const QString kFolderType = QStringLiteral("inode/directory");

QStringList pathList(const QByteArray& value, const QStringList& fallback) {
    QStringList dirs;
    for (const QString& dir : QString::fromLocal8Bit(value).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            dirs << dir;
    return dirs.isEmpty() ? fallback : dirs;
}

QString homeOr(const QByteArray& value, const QString& fallback) {
    const QString dir = QString::fromLocal8Bit(value);
    return QDir::isAbsolutePath(dir) ? dir : QDir::homePath() + fallback;
}

// The value lists of one group of a desktop-file-style key file ("a.desktop;b.desktop;"), by key.
QMap<QString, QStringList> readGroup(const QString& path, const QString& group) {
    QMap<QString, QStringList> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    QTextStream in(&file);
    bool inGroup = false;
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == header;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || line.startsWith(QLatin1Char('#')) || equals <= 0)
            continue;
        values.insert(line.left(equals).trimmed(),
                      line.mid(equals + 1).trimmed().split(QLatin1Char(';'), Qt::SkipEmptyParts));
    }
    return values;
}

QString first(const QMap<QString, QStringList>& entry, const QString& key) {
    const QStringList values = entry.value(key);
    return values.isEmpty() ? QString() : values.join(QLatin1Char(';'));
}

} // namespace

FolderHandler::Places FolderHandler::Places::fromEnvironment() {
    Places places;
    places.configHome = homeOr(qgetenv("XDG_CONFIG_HOME"), QStringLiteral("/.config"));
    places.configDirs = pathList(qgetenv("XDG_CONFIG_DIRS"), {QStringLiteral("/etc/xdg")});
    places.dataHome = homeOr(qgetenv("XDG_DATA_HOME"), QStringLiteral("/.local/share"));
    places.dataDirs =
        pathList(qgetenv("XDG_DATA_DIRS"), {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
    for (const QString& desktop :
         QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        places.currentDesktops << desktop.toLower();
    return places;
}

FolderHandler::FolderHandler(Places places) : m_places(std::move(places)) {}

QStringList FolderHandler::applicationDirs() const {
    QStringList dirs{m_places.dataHome + QStringLiteral("/applications")};
    for (const QString& data : m_places.dataDirs)
        dirs << data + QStringLiteral("/applications");
    return dirs;
}

std::optional<FolderHandler::Application> FolderHandler::load(const QString& id) const {
    // "vendor-app.desktop" may live as vendor/app.desktop.
    const QString nested = QString(id).replace(QLatin1Char('-'), QLatin1Char('/'));
    for (const QString& dir : applicationDirs()) {
        for (const QString& name : {id, nested}) {
            const QString path = dir + QLatin1Char('/') + name;
            if (!QFileInfo(path).isFile())
                continue;
            const QMap<QString, QStringList> entry = readGroup(path, QStringLiteral("Desktop Entry"));
            // The first file found for an id is the one that counts, even when it hides the app.
            if (first(entry, QStringLiteral("Hidden")) == QLatin1String("true") ||
                first(entry, QStringLiteral("Type")) != QLatin1String("Application"))
                return std::nullopt;
            const std::optional<QStringList> exec = splitExec(first(entry, QStringLiteral("Exec")));
            if (!exec || exec->isEmpty())
                return std::nullopt;
            return Application{id,     path, *exec, entry.value(QStringLiteral("Categories")),
                               first(entry, QStringLiteral("Name")), first(entry, QStringLiteral("Icon"))};
        }
    }
    return std::nullopt;
}

// The rules: the desktop-specific lists before the general ones, config before data, the user's
// before the system's; the first installed default wins; without one, the most preferred
// application that says it handles folders.
std::optional<FolderHandler::Application> FolderHandler::defaultApplication() const {
    QStringList lists;
    const auto addLists = [&](const QString& dir) {
        for (const QString& desktop : m_places.currentDesktops)
            lists << dir + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
        lists << dir + QStringLiteral("/mimeapps.list");
    };
    addLists(m_places.configHome);
    for (const QString& dir : m_places.configDirs)
        addLists(dir);
    for (const QString& dir : applicationDirs())
        addLists(dir);

    QStringList removed;
    for (const QString& list : lists) {
        for (const QString& id : readGroup(list, QStringLiteral("Default Applications")).value(kFolderType))
            if (!removed.contains(id))
                if (std::optional<Application> app = load(id))
                    return app;
        removed << readGroup(list, QStringLiteral("Removed Associations")).value(kFolderType);
    }
    QStringList candidates;
    for (const QString& list : lists)
        candidates << readGroup(list, QStringLiteral("Added Associations")).value(kFolderType);
    for (const QString& dir : applicationDirs())
        candidates << readGroup(dir + QStringLiteral("/mimeinfo.cache"), QStringLiteral("MIME Cache")).value(kFolderType);
    for (const QString& id : candidates)
        if (!removed.contains(id))
            if (std::optional<Application> app = load(id))
                return app;
    return std::nullopt;
}

bool FolderHandler::openInFileManager(const QUrl& folder) const {
    const std::optional<Application> app = defaultApplication();
    if (!app || !app->isFileManager())
        return false;
    QStringList command = app->commandFor(folder);
    const QString program = command.takeFirst();
    return QProcess::startDetached(program, command);
}

QStringList FolderHandler::Application::commandFor(const QUrl& folder) const {
    QStringList command;
    bool gotFolder = false;
    for (const QString& argument : exec) {
        if (argument == QLatin1String("%f") || argument == QLatin1String("%F")) {
            command << folder.toLocalFile();
            gotFolder = true;
        } else if (argument == QLatin1String("%u") || argument == QLatin1String("%U")) {
            command << folder.toString(QUrl::FullyEncoded);
            gotFolder = true;
        } else if (argument == QLatin1String("%i")) {
            if (!icon.isEmpty())
                command << QStringLiteral("--icon") << icon;
        } else {
            QString text;
            for (qsizetype i = 0; i < argument.size(); ++i) {
                if (argument[i] != QLatin1Char('%') || i + 1 == argument.size()) {
                    text += argument[i];
                    continue;
                }
                const QChar code = argument[++i];
                if (code == QLatin1Char('%'))
                    text += code;
                else if (code == QLatin1Char('c'))
                    text += name;
                else if (code == QLatin1Char('k'))
                    text += path;
                // Other codes are deprecated or have nothing to stand for here: dropped.
            }
            if (!text.isEmpty())
                command << text;
        }
    }
    if (!gotFolder)
        command << folder.toLocalFile();
    return command;
}

std::optional<QStringList> FolderHandler::splitExec(const QString& exec) {
    QStringList arguments;
    QString current;
    bool quoted = false, pending = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (pending)
                arguments << current;
            current.clear();
            pending = false;
        } else if (c == QLatin1Char('"')) {
            quoted = pending = true;
        } else {
            current += c;
            pending = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (pending)
        arguments << current;
    return arguments;
}
