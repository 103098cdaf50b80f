/*
 * Tests an application name against the ignore list.
 */
#include "Settings.h"

namespace stashbin {

bool Settings::ignores(const QString& sourceApp) const {
    // An empty name never matches, even if listed.
    return !sourceApp.isEmpty() && ignoredApps.contains(sourceApp, Qt::CaseInsensitive);
}

}  // namespace stashbin
