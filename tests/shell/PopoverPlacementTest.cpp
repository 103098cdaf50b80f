/*
 * Checks the arithmetic that places a popup of 360 by 500 on a screen, using plain rectangles and
 * no window. One table covers placement next to an icon or, when the icon's rectangle is empty,
 * next to the pointer; the other covers centring. Both require that the size comes back unchanged,
 * even where the area is too small to hold it.
 */
#include "PopoverPlacement.h"

#include <gtest/gtest.h>

namespace stashbin {
namespace {

// An empty anchor makes the pointer count; the cases with an icon leave the pointer at its
// default.
struct Case {
    const char* name;
    QRect anchor;
    QPoint pointer;
    QRect available;
    QPoint expectedTopLeft;
};

TEST(PopoverPlacement, OpensAtTheIconOrPointerInsideTheAvailableArea) {
    const QSize size(360, 500);
    const QRect screen(0, 0, 1280, 800);
    // Horizontally the popup is centred and then clamped: 600 + 12 - 180 = 432, while an icon at
    // 1256 would give 1088 and is held at 1280 - 360 = 920. Vertically it goes below if it fits,
    // else above. If neither fits, the roomier side is taken and clamped: a pointer at y 300 gives
    // 800 - 500 = 300, and the side panel's icon at y 400 gives 0.
    for (const Case& c : {
             Case{"centred right below an icon at the top",
                  QRect(600, 0, 24, 24),
                  {},
                  screen,
                  QPoint(432, 24)},
             Case{"pushed left at the right edge",
                  QRect(1256, 0, 24, 24),
                  {},
                  screen,
                  QPoint(920, 24)},
             Case{"above an icon on a bottom panel",
                  QRect(1256, 776, 24, 24),
                  {},
                  QRect(0, 0, 1280, 776),
                  QPoint(920, 276)},
             Case{"at the pointer when the tray gives no geometry", QRect(), QPoint(400, 200),
                  screen, QPoint(220, 201)},
             Case{"pointer low on the screen: above it", QRect(), QPoint(10, 790), screen,
                  QPoint(0, 290)},
             Case{"fits neither way: moved into the area", QRect(), QPoint(400, 300), screen,
                  QPoint(220, 300)},
             Case{"side panel, more room above: clamped to the top",
                  QRect(0, 400, 24, 24),
                  {},
                  QRect(24, 0, 1256, 800),
                  QPoint(24, 0)},
             Case{"second screen to the right",
                  QRect(3176, 0, 24, 24),
                  {},
                  QRect(1280, 24, 1920, 1056),
                  QPoint(2840, 24)},
             Case{"screen smaller than the popup: top-left corner",
                  QRect(100, 0, 24, 24),
                  {},
                  QRect(0, 0, 300, 400),
                  QPoint(0, 0)},
         }) {
        const QRect result = popoverGeometry(size, c.anchor, c.pointer, c.available);
        EXPECT_EQ(result.topLeft(), c.expectedTopLeft) << c.name;
        EXPECT_EQ(result.size(), size) << c.name;
    }
}

TEST(PopoverPlacement, CentredInTheAvailableArea) {
    const QSize size(360, 500);
    struct Centred {
        const char* name;
        QRect available;
        QPoint expectedTopLeft;
    };
    // Half the spare room is added to the area's own origin: below the top panel, y is 32 + (768 -
    // 500) / 2 = 166. In the small area the spare width is 300 - 360, which would give x -30, so
    // the corner is held at 0.
    for (const Centred& c : {
             Centred{"whole screen", QRect(0, 0, 1280, 800), QPoint(460, 150)},
             Centred{"below a top panel", QRect(0, 32, 1280, 768), QPoint(460, 166)},
             Centred{"second screen to the right", QRect(1280, 0, 1920, 1080), QPoint(2060, 290)},
             Centred{"screen smaller than the popup: top-left corner", QRect(0, 0, 300, 400),
                     QPoint(0, 0)},
         }) {
        const QRect result = centredPopoverGeometry(size, c.available);
        EXPECT_EQ(result.topLeft(), c.expectedTopLeft) << c.name;
        EXPECT_EQ(result.size(), size) << c.name;
    }
}

}  // namespace
}  // namespace stashbin
