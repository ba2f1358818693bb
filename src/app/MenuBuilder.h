#pragma once

#include "app/MenuEntry.h"

#include <QMenu>

#include <memory>
#include <vector>

// Fills a Qt menu from the controller's description of it.
namespace MenuBuilder {
// The text Qt needs to show a title as written: "&" doubled, so it is no mnemonic.
QString shownAsWritten(const QString& title);
void fill(QMenu* menu, const std::vector<MenuEntry>& entries);
std::unique_ptr<QMenu> build(const std::vector<MenuEntry>& entries);
} // namespace MenuBuilder
