#include "AppDelegate.h"

#include "ClipboardStore.h"
#include "StoreError.h"

#include <cstdio>

namespace stashbin {

bool AppDelegate::applicationDidFinishLaunching() {
    try {
        store_ = &ClipboardStore::shared();
    } catch (const StoreError& e) {
        std::fprintf(stderr, "stashbin: %s\n", e.what());
        return false;
    }
    return true;
}

}  // namespace stashbin
