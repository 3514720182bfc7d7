// The cascade of user dialogs beside the main window.
#include "editor/window_placement.h"

#include <algorithm>

namespace velmora {

// Chooses a side of the main window, then clamps the corner into the screen.
QPoint cascadePosition(const QRect& mainFrame, const QSize& dialogFrame, int index, int step, const QRect& screen) {
    const int shift = (index % kCascadeDepth) * step;
    // QRect::right() is left + width - 1, hence the + 1.
    const int right = mainFrame.right() + 1 + shift;
    const int left = mainFrame.left() - dialogFrame.width() - shift;
    int x = right;
    if (right + dialogFrame.width() > screen.right() + 1 && left >= screen.left()) x = left;
    int y = mainFrame.top() + shift;
    // The max is outermost, so a dialog wider than the screen starts at its left edge.
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - dialogFrame.width()));
    y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - dialogFrame.height()));
    return {x, y};
}

}  // namespace velmora
