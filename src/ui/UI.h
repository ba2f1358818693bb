#pragma once

// Lumora's UI kit: every window is built from these pieces.
#include "ui/Alert.h"
#include "ui/Brand.h"
#include "ui/Format.h"
#include "ui/HudBackground.h"
#include "ui/IconButton.h"
#include "ui/Label.h"
#include "ui/Layout.h"
#include "ui/Palette.h"
#include "ui/PillButton.h"
#include "ui/PinLayout.h"
#include "ui/Switch.h"
#include "ui/Symbol.h"
#include "ui/WindowLevel.h"
#include "platform/windowing/WindowSystem.h"
