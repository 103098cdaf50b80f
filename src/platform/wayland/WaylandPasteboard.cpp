#include "WaylandPasteboard.h"

#include "WaylandClipboardSource.h"

namespace stashbin {

void WaylandPasteboard::clear() {
    source_.publish({});
}

void WaylandPasteboard::writeText(const QString& text) {
    source_.publish({{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
                      QStringLiteral("TEXT"), QStringLiteral("STRING"), kMimeText},
                     text.toUtf8()});
}

void WaylandPasteboard::writeImage(const QByteArray& encoded, const QString& mimeType) {
    source_.publish({{mimeType}, encoded});
}

bool WaylandPasteboard::writePrimaryText(const QString&) {
    return false;
}

std::uint64_t WaylandPasteboard::changeCount() const {
    return source_.selectionChanges();
}

}  // namespace stashbin
