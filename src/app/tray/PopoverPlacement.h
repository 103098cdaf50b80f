#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace stashbin {

// Where a popover of `size` opens, in global screen coordinates.
//
// It is centred horizontally on `anchor` (the tray icon's global geometry) and
// placed right below it; when it does not fit below within `available` (the
// screen's area without panels) but fits above, right above it (a tray at the
// bottom of the screen); when it fits neither way, on the side with more
// room. An empty `anchor` (a tray that does not tell where its icon is) is
// replaced by the `pointer` position. The result is then moved, not resized,
// into `available`; a popover larger than `available` is aligned with its
// top-left corner.
QRect popoverGeometry(const QSize& size, const QRect& anchor, const QPoint& pointer,
                      const QRect& available);

// Where a popover of `size` opens when neither the tray icon nor the pointer
// tells where the user looks: centred in `available`; one larger than
// `available` is aligned with its top-left corner.
QRect centredPopoverGeometry(const QSize& size, const QRect& available);

}  // namespace stashbin
