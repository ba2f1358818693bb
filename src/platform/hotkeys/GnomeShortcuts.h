#pragma once

#include "platform/hotkeys/DesktopShortcuts.h"

#include <QStringList>

// GNOME's custom keyboard shortcuts (Settings → Keyboard → Custom Shortcuts), which
// gnome-settings-daemon runs: the `custom-keybindings` list of the media-keys schema and one
// relocatable `custom-keybinding` entry (name, command, binding) per path. Read and written
// through the gsettings tool, so whatever backend the desktop uses (dconf) is the one written.
class GnomeShortcuts final : public DesktopShortcuts {
public:
    // `gsettings`: the tool's path (tests may point elsewhere).
    explicit GnomeShortcuts(QString gsettings = QStringLiteral("gsettings"));

    // Whether this machine has the tool and the schema, i.e. add() can work.
    static bool available(const QString& gsettings = QStringLiteral("gsettings"));

    QString desktopName() const override { return QStringLiteral("GNOME"); }
    bool canAdd() const override { return true; }
    std::optional<Error> add(const std::vector<DesktopShortcut>& shortcuts) override;
    std::vector<std::optional<QKeyCombination>> boundKeys(const std::vector<DesktopShortcut>& wanted) const override;
    QString instructions(const std::vector<DesktopShortcut>& shortcuts) const override;

    // GTK's accelerator notation, as the binding key holds it: "<Control><Alt>r".
    static std::optional<QString> accelerator(QKeyCombination keys);
    static std::optional<QKeyCombination> fromAccelerator(const QString& accelerator);
    // GVariant text of a string array ("['/a/', '/b/']", "@as []") and back.
    static std::optional<QStringList> parseStringArray(const QString& text);
    static QString stringArray(const QStringList& items);
    static QString quotedString(const QString& text);

private:
    struct Entry {
        QString path;
        QString command;
        QString binding;
    };
    std::optional<QString> run(const QStringList& arguments, QString* error = nullptr) const;
    std::vector<Entry> entries(QStringList* paths) const;

    QString m_gsettings;
};
