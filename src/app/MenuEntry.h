#pragma once

#include <QKeySequence>
#include <QString>

#include <functional>
#include <vector>

// One item of a menu the controller describes; the desktop layer turns the list into real menus.
// Titles are shown as written ("Stop & Save"): an ampersand is not a mnemonic.
struct MenuEntry {
    QString title; // empty for a separator
    std::function<void()> action;
    bool checked = false; // shows a check mark when true (and the entry is checkable)
    bool checkable = false;
    int tag = -1;
    QKeySequence shortcut;
    // Entries with the same group (0 or more) in one menu are either-or choices: radio items,
    // of which exactly the checked one is marked.
    int radioGroup = -1;

    bool isSeparator() const { return title.isEmpty(); }
    static MenuEntry separator() { return MenuEntry{}; }
};

struct MenuDescription {
    QString title;
    std::vector<MenuEntry> entries;
    // The application's windows menu: the open windows are listed after the entries.
    bool listsOpenWindows = false;
};
