#pragma once

#include "ui/HotKeyTexts.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

class DesktopShortcuts;


// "Set up shortcuts…" under the record button, where the desktop binds no hot keys for Lumora:
// on a desktop Lumora can configure (GNOME) it asks for the go-ahead and adds Ctrl+Alt+R and
// Ctrl+Alt+P to the desktop's own keyboard settings; elsewhere (sway) it shows the lines to
// add, with a button that copies them.
class ShortcutSetup final : public QPushButton {
    Q_OBJECT
public:
    explicit ShortcutSetup(QWidget* parent = nullptr);

    // Not owned; outlives this. Null: nothing to set up here.
    void setService(DesktopShortcuts* service);
    DesktopShortcuts* service() const { return m_service; }
    // What the desktop binds now, read back from its settings (a person may have changed keys).
    HotKeyTexts boundTexts() const { return m_bound; }
    // The dialog open now, for tests.
    QMessageBox* dialog() const { return m_dialog; }
    // How the desktop is to start Lumora ("lumora", or the running program's path).
    void setProgram(const QString& program) { m_program = program; }

signals:
    void boundChanged();

private:
    void start();
    void askToAdd();
    void showLines();
    void readBack();

    DesktopShortcuts* m_service = nullptr;
    QString m_program;
    HotKeyTexts m_bound{std::nullopt, std::nullopt};
    QPointer<QMessageBox> m_dialog;
};
