#include "windows/panel/ShortcutSetup.h"

#include "platform/hotkeys/DesktopShortcuts.h"
#include "platform/hotkeys/KeyTranslation.h"
#include "ui/UI.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStandardPaths>

ShortcutSetup::ShortcutSetup(QWidget* parent)
    : QPushButton(QStringLiteral("Set up shortcuts…"), parent)
    , m_program(RemoteShortcuts::programForCommands(QCoreApplication::applicationFilePath(),
                                                    QStandardPaths::findExecutable(QStringLiteral("lumora")))) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFont(systemFont(10.5));
    setToolTip(QStringLiteral("Bind Ctrl+Alt+R and Ctrl+Alt+P in the desktop's keyboard settings"));
    hide();
    connect(this, &QPushButton::clicked, this, &ShortcutSetup::start);
}

void ShortcutSetup::setService(DesktopShortcuts* service) {
    m_service = service;
    readBack();
}

void ShortcutSetup::start() {
    if (!m_service || m_dialog)
        return;
    if (m_service->canAdd())
        askToAdd();
    else
        showLines();
}

void ShortcutSetup::askToAdd() {
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Set Up Shortcuts"),
                                QStringLiteral("Add Lumora's shortcuts to %1's keyboard settings?").arg(m_service->desktopName()),
                                QMessageBox::NoButton, window());
    box->setInformativeText(QStringLiteral(
        "Ctrl+Alt+R will start or stop a recording and Ctrl+Alt+P pause or resume it, from any application. "
        "You can change or remove them in Settings → Keyboard → Keyboard Shortcuts."));
    QPushButton* add = box->addButton(QStringLiteral("Add Shortcuts"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(add);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, add](QAbstractButton* clicked) {
        if (clicked != add || !m_service)
            return;
        if (const std::optional<Error> error = m_service->add(RemoteShortcuts::forProgram(m_program)))
            showAlert(QStringLiteral("Couldn't add the shortcuts"), error->message);
        readBack();
    });
    m_dialog = box;
    box->open();
}

void ShortcutSetup::showLines() {
    const QString lines = m_service->instructions(RemoteShortcuts::forProgram(m_program));
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Set Up Shortcuts"),
                                QStringLiteral("Add these lines to %1's configuration (~/.config/%2/config), then reload it:")
                                    .arg(m_service->desktopName(), m_service->desktopName().toLower()),
                                QMessageBox::NoButton, window());
    box->setInformativeText(lines);
    QPushButton* copy = box->addButton(QStringLiteral("Copy Lines"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Close);
    box->setDefaultButton(copy);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [copy, lines](QAbstractButton* clicked) {
        if (clicked == copy)
            QGuiApplication::clipboard()->setText(lines);
    });
    m_dialog = box;
    box->open();
}

void ShortcutSetup::readBack() {
    HotKeyTexts bound{std::nullopt, std::nullopt};
    if (m_service) {
        const auto keys = m_service->boundKeys(RemoteShortcuts::forProgram(m_program));
        if (keys.size() == 2) {
            if (keys[0])
                bound.startStop = KeyTranslation::nativeText(*keys[0]);
            if (keys[1])
                bound.pauseResume = KeyTranslation::nativeText(*keys[1]);
        }
    }
    m_bound = bound;
    emit boundChanged();
}
