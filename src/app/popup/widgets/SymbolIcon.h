#pragma once

#include <QColor>
#include <QIcon>

namespace stashbin {

// Small line symbols drawn in a given colour, crisp at 1x and 2x scale, so
// that they follow the palette instead of an icon theme that may be missing.

// A magnifying glass (the search field's sign).
QIcon magnifierSymbol(const QColor& color, int side);
// A filled circle with an "x" cut out (the clear-search button).
QIcon clearSymbol(const QColor& color, int side);

}  // namespace stashbin
