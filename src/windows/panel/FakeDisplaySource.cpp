/*
 * Stores the list and its main index together before signalling, so a directly connected slot
 * reads a matching pair.
 */
#include "windows/panel/FakeDisplaySource.h"

#include <utility>

FakeDisplaySource::FakeDisplaySource(QList<DisplayInfo> displays, int mainIndex, QObject* parent)
    : DisplaySource(parent), m_displays(std::move(displays)), m_main(mainIndex) {}

void FakeDisplaySource::setDisplays(QList<DisplayInfo> displays, int mainIndex) {
    m_displays = std::move(displays);
    m_main = mainIndex;
    emit displaysChanged();
}
