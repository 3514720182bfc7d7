// Where a new user dialog opens: beside the main window rather than over it, each further
// dialog stepped down from the one before, so every title bar stays in sight.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace velmora {

// Dialogs beyond this many start the cascade again at the top.
inline constexpr int kCascadeDepth = 8;

// The top-left corner of the frame of the `index`th open dialog (0 for the first), for a
// main window framed by `mainFrame` on a screen whose free area is `screen`. To the right of
// the main window when the dialog fits there, else to its left, else as far right as the
// screen allows; always on the screen where the dialog is no larger than it.
QPoint cascadePosition(const QRect& mainFrame, const QSize& dialogFrame, int index, int step, const QRect& screen);

}  // namespace velmora
