#include "WaylandPasteboard.h"

#include "WaylandClipboardSource.h"

namespace stashbin {

void WaylandPasteboard::clear() {
    source_.publish({});
}

namespace {

WaylandClipboardSource::Content textContent(const QString& text) {
    return {{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
             QStringLiteral("TEXT"), QStringLiteral("STRING"), kMimeText},
            text.toUtf8()};
}

}  // namespace

void WaylandPasteboard::writeText(const QString& text) {
    source_.publish(textContent(text));
}

void WaylandPasteboard::writeImage(const QByteArray& encoded, const QString& mimeType) {
    source_.publish({{mimeType}, encoded});
}

bool WaylandPasteboard::writePrimaryText(const QString& text) {
    return source_.publishPrimary(textContent(text));
}

std::uint64_t WaylandPasteboard::changeCount() const {
    return source_.selectionChanges();
}

}  // namespace stashbin
