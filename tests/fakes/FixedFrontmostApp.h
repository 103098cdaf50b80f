#pragma once

#include "FrontmostApp.h"

namespace stashbin::testing {

// A frontmost application whose name the test sets.
class FixedFrontmostApp final : public FrontmostApp {
public:
    std::optional<QString> name() const override { return current; }
    std::optional<QString> current;
};

}  // namespace stashbin::testing
