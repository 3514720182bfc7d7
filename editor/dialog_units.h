// Window sizes given in dialog units, which scale with the font: a horizontal unit is a
// quarter of the average character width, a vertical unit an eighth of the line height.
#pragma once

#include <QFontMetrics>
#include <QSize>
#include <QWidget>

namespace velmora {

inline QSize dialogUnits(const QWidget& widget, int width, int height) {
    const QFontMetrics metrics(widget.font());
    return {width * metrics.averageCharWidth() / 4, height * metrics.height() / 8};
}

// The size a window opens with: its dialog-unit size, grown where its layout needs more.
inline void resizeInDialogUnits(QWidget& widget, int width, int height) {
    widget.resize(dialogUnits(widget, width, height).expandedTo(widget.sizeHint()));
}

}  // namespace velmora
