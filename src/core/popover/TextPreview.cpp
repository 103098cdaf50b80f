#include "TextPreview.h"

#include "ClipItem.h"
#include "CopiedFiles.h"
#include "HistorySnapshot.h"

#include <QTextBoundaryFinder>

namespace stashbin {

namespace {

constexpr qsizetype kPreviewLength = 50;
constexpr qsizetype kImageLabelLength = 40;

// The first `count` characters of `transform(text)`, and whether that text has
// more. `transform` must map each code unit to one code unit. It runs on a
// growing prefix only: a boundary is decided by what comes before it and the
// one character after it (at most two code units), so a boundary with two code
// units of the prefix after it is the same as in the whole text.
template <typename Transform>
std::pair<QString, bool> leadingCharacters(const QString& text, qsizetype count,
                                           Transform transform) {
    for (qsizetype window = 256;; window *= 4) {
        const bool whole = window >= text.size();
        QString prefix = whole ? text : text.first(window);
        transform(prefix);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, prefix.constData(),
                                   prefix.size());
        qsizetype found = 0;
        for (qsizetype b = finder.toNextBoundary(); b > 0; b = finder.toNextBoundary()) {
            if (!whole && b > prefix.size() - 2) {
                break;  // undecided: the window is too short
            }
            if (++found == count) {
                if (b == prefix.size()) {
                    return {prefix, false};
                }
                prefix.truncate(b);
                return {prefix, true};
            }
        }
        if (whole) {
            return {prefix, false};
        }
    }
}

}  // namespace

QString firstCharacters(const QString& text, qsizetype count) {
    return leadingCharacters(text, count, [](QString&) {}).first;
}

QString rowPreview(const QString& content) {
    auto [preview, cut] = leadingCharacters(content, kPreviewLength,
                                            [](QString& s) { s.replace(QChar(u'\n'), u' '); });
    if (cut) {
        preview.append(QChar(0x2026));
    }
    return preview;
}

QString filesRowLabel(const QString& content, bool whole) {
    QStringList uris = fileUris(content);
    if (!whole && uris.size() > 1) {
        uris.removeLast();  // cut somewhere in it
    }
    if (uris.isEmpty()) {
        return rowPreview(content);
    }
    QString label = rowPreview(fileNameOf(uris.first()));
    const qsizetype others = uris.size() - 1;
    if (!whole) {
        return label + QStringLiteral(" + over %1 more").arg(others);
    }
    if (others > 0) {
        label += QStringLiteral(" + %1 more").arg(others);
    }
    return label;
}

QString textRowLabel(const ClipItem& item) {
    if (item.contentType == kContentTypeFiles) {
        return filesRowLabel(item.content, HistorySnapshot::isWhole(item));
    }
    return rowPreview(item.content);
}

QString imageRowLabel(const QString& content) {
    if (content.isEmpty()) {
        return QStringLiteral("Image");
    }
    return firstCharacters(content, kImageLabelLength);
}

QString kindIcon(const QString& contentType) {
    if (contentType == kContentTypeUrl) {
        return QStringLiteral("🔗");
    }
    if (contentType == kContentTypeImage) {
        return QStringLiteral("🖼️");
    }
    if (contentType == kContentTypeFiles) {
        return QStringLiteral("📄");
    }
    return QStringLiteral("📝");
}

}  // namespace stashbin
