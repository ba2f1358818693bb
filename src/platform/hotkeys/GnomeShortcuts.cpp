#include "platform/hotkeys/GnomeShortcuts.h"

#include "platform/hotkeys/KeyTranslation.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

const QString kListSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString kListKey = QStringLiteral("custom-keybindings");
const QString kEntrySchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding");
const QString kEntryBase = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
// gsettings answers in milliseconds; a tool that hangs (a dconf service that never starts) has failed.
constexpr int kToolTimeoutMs = 5000;

QString entrySchema(const QString& path) { return kEntrySchema + QLatin1Char(':') + path; }

// One GVariant string literal at `at`, single- or double-quoted, backslash escapes undone.
std::optional<QString> readQuoted(const QString& text, qsizetype& at) {
    if (at >= text.size() || (text[at] != QLatin1Char('\'') && text[at] != QLatin1Char('"')))
        return std::nullopt;
    const QChar quote = text[at++];
    QString value;
    while (at < text.size()) {
        const QChar c = text[at++];
        if (c == quote)
            return value;
        if (c == QLatin1Char('\\') && at < text.size())
            value += text[at++];
        else
            value += c;
    }
    return std::nullopt;
}

std::optional<QString> parseString(const QString& text) {
    qsizetype at = 0;
    std::optional<QString> value = readQuoted(text.trimmed(), at);
    return value && at == text.trimmed().size() ? value : std::nullopt;
}

// "lumora --toggle-recording" → …/lumora-toggle-recording/: a path a person reading dconf recognises.
QString pathFor(const DesktopShortcut& shortcut, const QStringList& taken) {
    QString slug = shortcut.command.section(QLatin1Char(' '), -1).toLower();
    slug.remove(QRegularExpression(QStringLiteral("[^a-z0-9-]"))).remove(QRegularExpression(QStringLiteral("^-+")));
    const QString stem = kEntryBase + QStringLiteral("lumora") + (slug.isEmpty() ? QString() : QLatin1Char('-') + slug);
    QString path = stem + QLatin1Char('/');
    for (int n = 2; taken.contains(path); ++n)
        path = stem + QLatin1Char('-') + QString::number(n) + QLatin1Char('/');
    return path;
}

} // namespace

GnomeShortcuts::GnomeShortcuts(QString gsettings) : m_gsettings(std::move(gsettings)) {}

bool GnomeShortcuts::available(const QString& gsettings) {
    QProcess tool;
    tool.start(gsettings, {QStringLiteral("list-schemas")});
    if (!tool.waitForFinished(kToolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return false;
    const QStringList schemas = QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'));
    return schemas.contains(kListSchema);
}

std::optional<QString> GnomeShortcuts::run(const QStringList& arguments, QString* error) const {
    QProcess tool;
    tool.start(m_gsettings, arguments);
    const bool finished = tool.waitForFinished(kToolTimeoutMs);
    if (!finished || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        if (!finished)
            tool.kill();
        if (error) {
            const QString said = QString::fromUtf8(tool.readAllStandardError()).trimmed();
            *error = !said.isEmpty() ? said
                     : tool.error() == QProcess::FailedToStart
                         ? QStringLiteral("GNOME's settings tool (gsettings) is not installed.")
                         : QStringLiteral("GNOME's settings tool (gsettings) did not answer.");
        }
        return std::nullopt;
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

std::vector<GnomeShortcuts::Entry> GnomeShortcuts::entries(QStringList* paths) const {
    std::vector<Entry> found;
    const std::optional<QString> list = run({QStringLiteral("get"), kListSchema, kListKey});
    const std::optional<QStringList> listed = list ? parseStringArray(*list) : std::nullopt;
    if (paths)
        *paths = listed.value_or(QStringList());
    for (const QString& path : listed.value_or(QStringList())) {
        const auto value = [&](const char* key) {
            const std::optional<QString> text = run({QStringLiteral("get"), entrySchema(path), QLatin1String(key)});
            return text ? parseString(*text).value_or(QString()) : QString();
        };
        found.push_back({path, value("command"), value("binding")});
    }
    return found;
}

std::optional<Error> GnomeShortcuts::add(const std::vector<DesktopShortcut>& shortcuts) {
    QStringList paths;
    const std::vector<Entry> existing = entries(&paths);
    QStringList listed = paths;
    for (const DesktopShortcut& shortcut : shortcuts) {
        const std::optional<QString> binding = accelerator(shortcut.keys);
        if (!binding)
            return Error::lumora(QStringLiteral("GNOME has no notation for the keys of “%1”.").arg(shortcut.name));
        QString path;
        for (const Entry& entry : existing)
            if (entry.command == shortcut.command)
                path = entry.path;
        if (path.isEmpty())
            path = pathFor(shortcut, listed);
        // The entry first and the list last, so the desktop never sees a listed entry half made.
        for (const auto& [key, value] : {std::pair{QStringLiteral("name"), shortcut.name},
                                         std::pair{QStringLiteral("command"), shortcut.command},
                                         std::pair{QStringLiteral("binding"), *binding}}) {
            QString error;
            if (!run({QStringLiteral("set"), entrySchema(path), key, quotedString(value)}, &error))
                return Error::lumora(QStringLiteral("GNOME's keyboard settings could not be changed: %1").arg(error));
        }
        if (!listed.contains(path))
            listed << path;
    }
    if (listed != paths) {
        QString error;
        if (!run({QStringLiteral("set"), kListSchema, kListKey, stringArray(listed)}, &error))
            return Error::lumora(QStringLiteral("GNOME's keyboard settings could not be changed: %1").arg(error));
    }
    return std::nullopt;
}

std::vector<std::optional<QKeyCombination>> GnomeShortcuts::boundKeys(const std::vector<DesktopShortcut>& wanted) const {
    const std::vector<Entry> existing = entries(nullptr);
    std::vector<std::optional<QKeyCombination>> keys;
    for (const DesktopShortcut& shortcut : wanted) {
        std::optional<QKeyCombination> bound;
        for (const Entry& entry : existing)
            if (entry.command == shortcut.command && !bound)
                bound = fromAccelerator(entry.binding);
        keys.push_back(bound);
    }
    return keys;
}

QString GnomeShortcuts::instructions(const std::vector<DesktopShortcut>& shortcuts) const {
    QStringList lines{QStringLiteral("In Settings → Keyboard → View and Customize Shortcuts → Custom Shortcuts, add:")};
    for (const DesktopShortcut& shortcut : shortcuts)
        lines << QStringLiteral("%1: %2, command %3")
                     .arg(shortcut.name, KeyTranslation::nativeText(shortcut.keys).value_or(QString()), shortcut.command);
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> GnomeShortcuts::accelerator(QKeyCombination keys) {
    const Qt::KeyboardModifiers modifiers = keys.keyboardModifiers();
    QString text;
    if (modifiers & Qt::ControlModifier)
        text += QStringLiteral("<Control>");
    if (modifiers & Qt::AltModifier)
        text += QStringLiteral("<Alt>");
    if (modifiers & Qt::ShiftModifier)
        text += QStringLiteral("<Shift>");
    if (modifiers & Qt::MetaModifier)
        text += QStringLiteral("<Super>");
    const Qt::Key key = keys.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return text + QChar(char16_t(u'a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return text + QChar(char16_t(u'0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return text + QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    return std::nullopt;
}

std::optional<QKeyCombination> GnomeShortcuts::fromAccelerator(const QString& accelerator) {
    static const QRegularExpression pattern(QStringLiteral("^((?:<[A-Za-z]+>)*)([A-Za-z0-9]+)$"));
    const QRegularExpressionMatch match = pattern.match(accelerator.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    Qt::KeyboardModifiers modifiers;
    static const QRegularExpression modifier(QStringLiteral("<([A-Za-z]+)>"));
    for (auto it = modifier.globalMatch(match.captured(1)); it.hasNext();) {
        const QString name = it.next().captured(1).toLower();
        if (name == QLatin1String("control") || name == QLatin1String("ctrl") || name == QLatin1String("primary"))
            modifiers |= Qt::ControlModifier;
        else if (name == QLatin1String("alt"))
            modifiers |= Qt::AltModifier;
        else if (name == QLatin1String("shift"))
            modifiers |= Qt::ShiftModifier;
        else if (name == QLatin1String("super") || name == QLatin1String("meta"))
            modifiers |= Qt::MetaModifier;
        else
            return std::nullopt;
    }
    const QString key = match.captured(2);
    if (key.size() == 1 && key[0].isLetter())
        return QKeyCombination(modifiers, Qt::Key(Qt::Key_A + (key[0].toLower().unicode() - u'a')));
    if (key.size() == 1 && key[0].isDigit())
        return QKeyCombination(modifiers, Qt::Key(Qt::Key_0 + (key[0].unicode() - u'0')));
    static const QRegularExpression function(QStringLiteral("^F([1-9]|1[0-9]|2[0-4])$"));
    if (const QRegularExpressionMatch f = function.match(key); f.hasMatch())
        return QKeyCombination(modifiers, Qt::Key(Qt::Key_F1 + f.captured(1).toInt() - 1));
    return std::nullopt;
}

std::optional<QStringList> GnomeShortcuts::parseStringArray(const QString& text) {
    QString body = text.trimmed();
    if (body.startsWith(QLatin1String("@as ")))
        body = body.mid(4).trimmed();
    if (!body.startsWith(QLatin1Char('[')) || !body.endsWith(QLatin1Char(']')))
        return std::nullopt;
    QStringList items;
    qsizetype at = 1;
    const qsizetype end = body.size() - 1;
    const auto skipSpace = [&] {
        while (at < end && body[at].isSpace())
            ++at;
    };
    skipSpace();
    while (at < end) {
        std::optional<QString> item = readQuoted(body, at);
        if (!item)
            return std::nullopt;
        items << *item;
        skipSpace();
        if (at < end && body[at] == QLatin1Char(','))
            ++at;
        else if (at < end)
            return std::nullopt;
        skipSpace();
    }
    return items;
}

QString GnomeShortcuts::quotedString(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString GnomeShortcuts::stringArray(const QStringList& items) {
    if (items.isEmpty())
        return QStringLiteral("@as []");
    QStringList quoted;
    for (const QString& item : items)
        quoted << quotedString(item);
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}
