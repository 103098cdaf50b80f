#include "WaylandPasteboard.h"

#include "WaylandClipboardSource.h"

namespace stashbin {

void WaylandPasteboard::clear() {
    source_.publish({});
}

namespace {

WaylandClipboardSource::Content::Format textFormat(const QString& text) {
    return {{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
             QStringLiteral("TEXT"), QStringLiteral("STRING"), kMimeText},
            text.toUtf8()};
}

}  // namespace

bool WaylandPasteboard::writeText(const QString& text) {
    return source_.publish({{textFormat(text)}});
}

bool WaylandPasteboard::writeImage(const QByteArray& encoded, const QString& mimeType) {
    return source_.publish({{{{mimeType}, encoded}}});
}

bool WaylandPasteboard::writeFiles(const QByteArray& uriList, const QByteArray& gnomeCopiedFiles,
                                   const QString& text) {
    return source_.publish({{{{kMimeUriList}, uriList},
                             {{kMimeGnomeCopiedFiles}, gnomeCopiedFiles},
                             textFormat(text)}});
}

bool WaylandPasteboard::writePrimaryText(const QString& text) {
    return source_.publishPrimary({{textFormat(text)}});
}

std::uint64_t WaylandPasteboard::changeCount() const {
    return source_.selectionChanges();
}

}  // namespace stashbin
