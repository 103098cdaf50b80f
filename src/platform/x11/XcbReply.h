#pragma once

#include <cstdlib>
#include <memory>

namespace stashbin {

// Owns one malloc'ed xcb reply or error and frees it when it goes out of scope.
struct XcbFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

}  // namespace stashbin
