#pragma once
// Where the main window goes on screen: its saved placement, brought back
// onto the screen when it was saved on a larger screen or another
// arrangement of screens.
#include <QMargins>
#include <QRect>
#include <QSize>

namespace manager {

// The window's smallest size: fits a 1366 x 768 laptop screen with a panel
// and the window's title bar.
inline constexpr QSize kMainWindowMinimumSize(1120, 640);

// The placement saved (the client area), fitted with its frame (title bar
// and borders) into the available area of a screen: no larger than the area
// leaves room for, no smaller than minimum, and moved inside the area when it
// reaches out of it. A placement that fits stays as it was.
QRect PlacementOnScreen(const QRect& saved, const QRect& available, const QSize& minimum, const QMargins& frame);

}  // namespace manager
