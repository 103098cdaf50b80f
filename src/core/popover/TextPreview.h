#pragma once

#include <QString>

namespace stashbin {

struct ClipItem;

// Text shortening for the popup's rows. Lengths count user-perceived
// characters (extended grapheme clusters, as QTextBoundaryFinder finds them):
// an emoji with its variation selector, a flag, or a letter with combining
// marks is one character. Each call looks only at the start of the text, so a
// 10 MB entry costs no more than a short one.

// The first `count` characters of `text`, or all of it when it is shorter.
QString firstCharacters(const QString& text, qsizetype count);

// The preview of a text row: every line feed (U+000A) becomes one space (a
// carriage return stays as it is), then a result longer than 50 characters
// is cut to its first 50 followed by "…".
QString rowPreview(const QString& content);

// The label of a files row (content: the URI list, CopiedFiles.h): the first
// file's name, shown as rowPreview() shows a text, then " + N more" for the
// N others ("report.pdf + 2 more"). `whole` is false when the content is a
// preview cut short (HistorySnapshot::isWhole()): its last, unfinished line
// is left out and the count is a lower bound ("report.pdf + over 299 more").
// A content without URIs is shown as a text.
QString filesRowLabel(const QString& content, bool whole);

// The label of a text row's entry: filesRowLabel() for a files entry, else
// rowPreview().
QString textRowLabel(const ClipItem& item);

// The label of an image row: "Image" for empty content, otherwise the first
// 40 characters of the content as they are (no "…", line feeds kept).
QString imageRowLabel(const QString& content);

// The kind icon of a text row, by exact comparison of the content type: "🔗"
// for "url", "🖼️" for "image", "📄" for "files", "📝" for anything else.
QString kindIcon(const QString& contentType);

}  // namespace stashbin
