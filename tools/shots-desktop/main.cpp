// lumora-shots-desktop <outdir>: what Lumora puts on the desktop besides its windows: the tray
// icons on a dark and a light panel, the tray and bubble menus, the alert that says where a
// file is. Run inside a headless session (make screenshots does).
#include "app/MenuBuilder.h"
#include "app/TrayStatusItem.h"
#include "ui/Alert.h"
#include "ui/Brand.h"
#include "ui/Palette.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMenu>
#include "ui/AlertDialog.h"
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Runs the event loop while polling, as windows cannot map or paint otherwise. The condition is
// evaluated once more at the end, so success in the last pass still counts; it must therefore be
// free of side effects.
bool waitUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// A null picture is reported like a failed write, without trying to save it.
bool save(const QPixmap& picture, const QString& path) {
    const bool saved = !picture.isNull() && picture.save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// The idle, recording and paused icons at 22 and 32 px on the panels of common desktops.
bool shootTrayIcons(const QString& path) {
    const StatusItemLook looks[] = {
        {QString(), QStringLiteral("record.circle"), std::nullopt},
        {QStringLiteral(" 00:12"), QStringLiteral("record.circle.fill"), Brand::record()},
        {QStringLiteral(" 00:12"), QStringLiteral("pause.circle.fill"), std::nullopt},
    };
    // One colour for each row of the sheet, so its length has to match the row loop's bound of 4.
    const QColor panels[] = {QColor(0x24, 0x24, 0x24), QColor(0x3a, 0x3f, 0x58), QColor(0xf6, 0xf5, 0xf4),
                             Qt::white};
    const int cell = 48;
    // Six columns are three looks times two sizes, giving 288 x 192 pixels. The image starts
    // uninitialised; the four full-width row fills cover all of it.
    QImage sheet(cell * 6, cell * 4, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&sheet);
    for (int row = 0; row < 4; ++row) {
        p.fillRect(QRect(0, row * cell, sheet.width(), cell), panels[row]);
        for (int i = 0; i < 3; ++i)
            for (int s = 0; s < 2; ++s) {
                const int size = s == 0 ? 22 : 32;
                const QImage icon = TrayStatusItem::imageFor(looks[i], size);
                // Centres the icon in its cell. The recording icon at 32 px (i = 1, s = 1) is in
                // column 3: 3 * 48 + (48 - 32) / 2 = 152.
                const int x = (i * 2 + s) * cell + (cell - size) / 2;
                p.drawImage(QPoint(x, row * cell + (cell - size) / 2), icon);
            }
    }
    // Painting has to be finished before the sheet is converted and saved.
    p.end();
    return save(QPixmap::fromImage(sheet), path);
}

bool shootMenu(const std::vector<MenuEntry>& entries, const QString& path) {
    // The menu belongs to this function, so it is gone from the screen before the next one opens.
    std::unique_ptr<QMenu> menu = MenuBuilder::build(entries);
    // popup() returns at once, where exec() would block until the menu closes and the picture
    // could not be taken.
    menu->popup(QPoint(40, 40));
    // windowHandle() is null until the native window exists, so it is tested before isExposed().
    if (!waitUntil(
            [&] { return menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed(); }))
        return false;
    // One more pass handles events still queued from the exposure. grab() then renders the widget
    // itself and does not read the screen, so nothing behind the menu gets in.
    QCoreApplication::processEvents();
    return save(menu->grab(), path);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    applyDarkAppearance();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <outdir>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(QStringLiteral("."));

    bool ok = shootTrayIcons(out.filePath(QStringLiteral("tray-icons.png")));

    const auto nothing = [] {};
    const std::vector<MenuEntry> paused{{QStringLiteral("Stop & Save"), nothing},
                                        {QStringLiteral("Resume"), nothing},
                                        {QStringLiteral("Discard"), nothing},
                                        MenuEntry::separator(),
                                        {QStringLiteral("Hide Camera"), nothing},
                                        {QStringLiteral("Show Control Panel"), nothing},
                                        {QStringLiteral("Open Recordings Folder"), nothing},
                                        MenuEntry::separator(),
                                        {QStringLiteral("Quit Lumora"), nothing}};
    ok = shootMenu(paused, out.filePath(QStringLiteral("menu-tray-paused.png"))) && ok;

    std::vector<MenuEntry> bubble;
    const QStringList shapes{"Circle", "Rounded square", "Wide (16:9)"};
    const QStringList sizes{"Small", "Medium", "Large", "Extra large"};
    for (int i = 0; i < shapes.size(); ++i)
        bubble.push_back({shapes[i], nothing, i == 0, true, i, QKeySequence(), 0});
    bubble.push_back(MenuEntry::separator());
    for (int i = 0; i < sizes.size(); ++i)
        bubble.push_back({sizes[i], nothing, i == 1, true, i, QKeySequence(), 1});
    bubble.push_back(MenuEntry::separator());
    bubble.push_back({QStringLiteral("Hide Camera"), nothing});
    ok = shootMenu(bubble, out.filePath(QStringLiteral("menu-bubble.png"))) && ok;

    std::unique_ptr<AlertDialog> alert(
        makePathAlert(QStringLiteral("Could not open the recordings folder"),
                      QStringLiteral("No file manager could be opened. Your recordings are in:"),
                      QStringLiteral("/home/ada/Videos/Lumora")));
    alert->show();
    if (waitUntil([&] { return alert->windowHandle() && alert->windowHandle()->isExposed(); })) {
        QCoreApplication::processEvents();
        ok = save(alert->grab(), out.filePath(QStringLiteral("alert-where-the-folder-is.png"))) && ok;
    } else {
        ok = false;
    }
    return ok ? 0 : 1;
}
