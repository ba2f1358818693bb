#pragma once

#include <QKeySequence>
#include <QString>

#include <functional>
#include <vector>

// One item of a menu the controller describes; the desktop layer turns the list into real menus.
struct MenuEntry {
    QString title; // empty for a separator
    std::function<void()> action;
    bool checked = false; // shows a check mark when true (and the entry is checkable)
    bool checkable = false;
    int tag = -1;
    QKeySequence shortcut;

    bool isSeparator() const { return title.isEmpty(); }
    static MenuEntry separator() { return MenuEntry{}; }
};

struct MenuDescription {
    QString title;
    std::vector<MenuEntry> entries;
};
