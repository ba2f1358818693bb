// The menus and the tray item as the desktop gets them from Qt.
#include "app/MenuBuilder.h"
#include "app/OpenWindowsSection.h"
#include "app/TrayStatusItem.h"
#include "ui/Brand.h"
#include "ui/Contrast.h"

#include "WaitFor.h"

#include <QActionGroup>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds two radio groups and one plain entry. The entries keep the pointer, so the int behind
// chosen must outlive every menu made from them.
std::vector<MenuEntry> bubbleLikeMenu(int* chosen) {
    std::vector<MenuEntry> entries;
    // Tags start again at 0 in each group: "Circle" and "Small" both write 0. Only the group
    // number keeps the two sets apart.
    const auto radio = [&](const char* title, int tag, int group, bool checked) {
        entries.push_back({QString::fromUtf8(title), [chosen, tag] { *chosen = tag; }, checked, true, tag,
                           QKeySequence(), group});
    };
    radio("Circle", 0, 0, false);
    radio("Rounded square", 1, 0, true);
    radio("Wide (16:9)", 2, 0, false);
    entries.push_back(MenuEntry::separator());
    radio("Small", 0, 1, true);
    radio("Medium", 1, 1, false);
    entries.push_back(MenuEntry::separator());
    entries.push_back({QStringLiteral("Stop & Save"), [chosen] { *chosen = 99; }});
    return entries;
}

// Titles are compared in the form MenuBuilder gives them, so a test can pass "Stop & Save" as
// written. The result is null when no action matches, which callers check before use.
QAction* actionTitled(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->text() == MenuBuilder::shownAsWritten(title))
            return action;
    return nullptr;
}

// Share of the icon's pixels that stand out from a panel of this colour.
double visibleShare(const QImage& icon, const QColor& panel) {
    // Counts the inked pixels and those of them that reach a contrast of 3 with the panel. With
    // 200 inked pixels of which 60 reach it, the share is 0.3. An icon without ink gives 0, so it
    // fails the test's threshold and causes no division by zero.
    int visible = 0, inked = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const QColor c = icon.pixelColor(x, y);
            // Pixels less than about half opaque show mostly the panel itself, so their own colour
            // says little about what is seen.
            if (c.alpha() < 128)
                continue;
            ++inked;
            if (contrastRatio(c, panel) >= 3.0)
                ++visible;
        }
    return inked ? double(visible) / inked : 0;
}

} // namespace

TEST(MenuBuilder, EitherOrChoicesAreRadioGroupsAndAmpersandsAreShownAsWritten) {
    int chosen = -1;
    std::unique_ptr<QMenu> menu = MenuBuilder::build(bubbleLikeMenu(&chosen));
    QAction* rounded = actionTitled(*menu, "Rounded square");
    QAction* wide = actionTitled(*menu, "Wide (16:9)");
    QAction* small = actionTitled(*menu, "Small");
    QAction* stop = actionTitled(*menu, "Stop & Save");
    // The pointers are used from here on, so a missing title has to end the test now.
    ASSERT_TRUE(rounded && wide && small && stop);

    ASSERT_TRUE(rounded->actionGroup() && small->actionGroup());
    EXPECT_EQ(rounded->actionGroup(), wide->actionGroup()) << "the shapes are one group";
    EXPECT_NE(rounded->actionGroup(), small->actionGroup()) << "the sizes are another";
    EXPECT_TRUE(rounded->actionGroup()->isExclusive()) << "drawn as radio items";
    // Three shapes were added with group 0; the sizes and the plain entry must not have joined
    // them.
    EXPECT_EQ(rounded->actionGroup()->actions().size(), 3);
    EXPECT_TRUE(rounded->isChecked());
    EXPECT_TRUE(small->isChecked());
    EXPECT_FALSE(stop->isCheckable());

    // Triggering acts like a click: it moves the check mark and runs the entry's closure, which
    // writes the tag 2 into chosen.
    wide->trigger();
    EXPECT_EQ(chosen, 2);
    EXPECT_TRUE(wide->isChecked());
    EXPECT_FALSE(rounded->isChecked()) << "one choice of a group at a time";
    EXPECT_TRUE(small->isChecked()) << "the other group keeps its choice";

    // No mnemonic: the ampersand is part of the title.
    EXPECT_TRUE(QKeySequence::mnemonic(stop->text()).isEmpty());
    // Turning each doubled ampersand back into one must give the original title, so the escaping
    // changed nothing else.
    EXPECT_EQ(QString(stop->text()).replace(QStringLiteral("&&"), QStringLiteral("&")),
              QStringLiteral("Stop & Save"));

    // Filling the menu again leaves no stray groups behind.
    MenuBuilder::fill(menu.get(), bubbleLikeMenu(&chosen));
    // The groups are children of the menu. If the first filling's two were kept, four would be
    // found here.
    EXPECT_EQ(menu->findChildren<QActionGroup*>().size(), 2);
}

TEST(TrayStatusItem, ALeftClickOpensTheSameMenuAsARightClick) {
    int builds = 0;
    // The provider counts its calls, which lets the test tell a fresh menu from one built earlier.
    TrayStatusItem tray(StatusItemLook{QString(), QStringLiteral("record.circle"), std::nullopt}, [&] {
        ++builds;
        return std::vector<MenuEntry>{{QStringLiteral("Start Recording"), [] {}},
                                      MenuEntry::separator(),
                                      {QStringLiteral("Quit Lumora"), [] {}}};
    });
    EXPECT_EQ(tray.trayIcon().contextMenu(), &tray.menu()) << "the right click's menu";
    // The constructor may already have built the menu, so only an increase from this count shows a
    // rebuild on opening.
    const int before = builds;
    // Emitting the signal takes the place of the desktop's click; Trigger is the reason Qt gives
    // for a plain click.
    emit tray.trayIcon().activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(waitFor([&] { return tray.menu().isVisible(); }));
    EXPECT_GT(builds, before) << "rebuilt as it opens";
    ASSERT_EQ(tray.menu().actions().size(), 3);
    EXPECT_EQ(tray.menu().actions().front()->text(), QStringLiteral("Start Recording"));
    // Closed again so that a visible menu in the next check could only come from the middle click.
    tray.menu().hide();

    // A double or middle click does not open a second menu on top.
    emit tray.trayIcon().activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(tray.menu().isVisible());
}

TEST(TrayStatusItem, IconsStandOutOnDarkAndLightPanelsAndTellTheStatesApart) {
    const StatusItemLook idle{QString(), QStringLiteral("record.circle"), std::nullopt};
    const StatusItemLook recording{QStringLiteral(" 00:12"), QStringLiteral("record.circle.fill"),
                                   Brand::record()};
    const StatusItemLook paused{QStringLiteral(" 00:12"), QStringLiteral("pause.circle.fill"), std::nullopt};
    const QColor panels[] = {QColor(0x24, 0x24, 0x24), QColor(0x30, 0x30, 0x5a), QColor(0xf6, 0xf5, 0xf4),
                             Qt::white};
    // Three looks at three sizes on four panels make 36 combinations, and the trace names the one
    // that failed.
    for (const StatusItemLook& look : {idle, recording, paused})
        for (int size : {16, 22, 32})
            for (const QColor& panel : panels) {
                SCOPED_TRACE(QStringLiteral("%1 at %2 px on %3")
                                 .arg(look.symbol)
                                 .arg(size)
                                 .arg(panel.name())
                                 .toStdString());
                const QImage icon = TrayStatusItem::imageFor(look, size);
                // imageFor is not told the panel's colour, so one picture has to serve dark and
                // light panels alike. That is why only a share above a quarter is required and not
                // all of it.
                EXPECT_GT(visibleShare(icon, panel), 0.25) << "a good part of the icon stands out";
            }
    const auto pixels = [](const StatusItemLook& look) { return TrayStatusItem::imageFor(look, 22); };
    EXPECT_NE(pixels(idle), pixels(recording));
    // These two looks carry the same title, so the difference must come from the symbol or the
    // colour.
    EXPECT_NE(pixels(recording), pixels(paused));
    EXPECT_NE(pixels(idle), pixels(paused));
    EXPECT_FALSE(TrayStatusItem::iconFor(idle).isNull());
}

TEST(WindowMenu, ListsTheWindowsAPersonCanSwitchToAndBringsTheChosenOneForward) {
    QWidget review(nullptr, Qt::Window);
    review.setWindowTitle(QStringLiteral("Lumora 2027-01-05 at 10.00.00"));
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    panel.setWindowTitle(QStringLiteral("Lumora"));
    // The recording's floating windows: they never take the focus, so there is nothing to switch to.
    QWidget bar(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    bar.setWindowTitle(QStringLiteral("Lumora bar"));
    QWidget rings(nullptr, Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput);
    rings.setWindowTitle(QStringLiteral("Lumora rings"));
    QWidget closedReview(nullptr, Qt::Window);
    closedReview.setWindowTitle(QStringLiteral("Closed & gone"));
    for (QWidget* window : {&review, &panel, &bar, &rings})
        window->show();

    QMenu menu;
    menu.addAction(QStringLiteral("Close"));
    auto* section = new OpenWindowsSection(&menu);
    (void)section;
    const auto listed = [&menu] {
        QStringList titles;
        bool afterSeparator = false;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator())
                afterSeparator = true;
            else if (afterSeparator)
                titles << action->text();
        }
        return titles;
    };
    emit menu.aboutToShow();
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("Lumora"), QStringLiteral("Lumora 2027-01-05 at 10.00.00")}));

    // A window that opens or closes between two openings of the menu shows at the next one.
    panel.hide();
    closedReview.show();
    emit menu.aboutToShow();
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("Closed && gone"), QStringLiteral("Lumora 2027-01-05 at 10.00.00")}));

    review.showMinimized();
    ASSERT_TRUE(waitFor([&] { return review.isMinimized(); }));
    emit menu.aboutToShow();
    actionTitled(menu, review.windowTitle())->trigger();
    EXPECT_TRUE(waitFor([&] { return !review.isMinimized() && review.isVisible(); }));
}
