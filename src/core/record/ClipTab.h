#pragma once

#include <QString>

#include <array>
#include <optional>

namespace stashbin {

// The popup's tabs. The raw values are stable: the tab bar names its buttons
// by them, and they never change meaning.
enum class ClipTab : int {
    all = 0,     // the 20 newest texts and links
    pinned = 1,  // every pinned entry, of every kind
    images = 2,  // the 50 newest images
};

// Every tab in display order; the tab bar and the Left/Right keys follow it.
inline constexpr std::array<ClipTab, 3> kAllClipTabs = {ClipTab::all, ClipTab::pinned,
                                                        ClipTab::images};

constexpr int rawValue(ClipTab tab) {
    return static_cast<int>(tab);
}

// The tab with that raw value; nothing for any value other than 0, 1 and 2.
constexpr std::optional<ClipTab> clipTabFromRawValue(int raw) {
    for (ClipTab tab : kAllClipTabs) {
        if (rawValue(tab) == raw) {
            return tab;
        }
    }
    return std::nullopt;
}

// The label of the tab's button.
inline QString tabLabel(ClipTab tab) {
    switch (tab) {
        case ClipTab::all:
            return QStringLiteral("All");
        case ClipTab::pinned:
            return QStringLiteral("⭐ Pinned");
        case ClipTab::images:
            return QStringLiteral("🖼️ Images");
    }
    return {};
}

// What the list shows when the tab has no entries and no search is active.
inline QString tabEmptyMessage(ClipTab tab) {
    switch (tab) {
        case ClipTab::all:
            return QStringLiteral("No clips yet");
        case ClipTab::pinned:
            return QStringLiteral("No pinned items — ☆ star to pin");
        case ClipTab::images:
            return QStringLiteral("No images copied yet");
    }
    return {};
}

}  // namespace stashbin
