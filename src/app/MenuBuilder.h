#pragma once

#include "app/MenuEntry.h"

#include <QMenu>

#include <memory>
#include <vector>

// Fills a Qt menu from the controller's description of it.
namespace MenuBuilder {
void fill(QMenu* menu, const std::vector<MenuEntry>& entries);
std::unique_ptr<QMenu> build(const std::vector<MenuEntry>& entries);
} // namespace MenuBuilder
