/*
 * Computes where a popover goes from plain rectangles, without asking the screen itself. Both
 * functions first work out the preferred position and then pass x and y separately through
 * clampStart(), which has the last word.
 */
#include "PopoverPlacement.h"

#include <algorithm>

namespace stashbin {

namespace {

int clampStart(int start, int length, int areaStart, int areaLength) {
    // The outer max wins when both limits cannot hold: in an area from 0 to 300, a length of 400
    // gives at most -100 from the min, and then 0.
    return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}

}  // namespace

QRect popoverGeometry(const QSize& size, const QRect& anchor, const QPoint& pointer,
                      const QRect& available) {
    const QRect target = anchor.isEmpty() ? QRect(pointer, QSize(1, 1)) : anchor;
    const int below = target.y() + target.height();  // first row under the anchor
    const int above = target.y() - size.height();    // top row when right above it
    const int roomBelow = available.y() + available.height() - below;
    const int roomAbove = target.y() - available.y();

    int y = below;
    // With rows 0 to 1079 available, an anchor at y 1050 that is 30 high and a popover 400 high,
    // there is no room below and 1050 above, so y becomes 650.
    if (roomBelow < size.height() && (roomAbove >= size.height() || roomAbove > roomBelow)) {
        y = above;
    }
    int x = target.x() + target.width() / 2 - size.width() / 2;

    x = clampStart(x, size.width(), available.x(), available.width());
    y = clampStart(y, size.height(), available.y(), available.height());
    return {QPoint(x, y), size};
}

QRect centredPopoverGeometry(const QSize& size, const QRect& available) {
    const int x = available.x() + (available.width() - size.width()) / 2;
    const int y = available.y() + (available.height() - size.height()) / 2;
    return {QPoint(clampStart(x, size.width(), available.x(), available.width()),
                   clampStart(y, size.height(), available.y(), available.height())),
            size};
}

}  // namespace stashbin
