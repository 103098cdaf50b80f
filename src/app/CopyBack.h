#pragma once

#include "Pasteboard.h"

#include <QString>

#include <optional>

namespace stashbin {

// Puts a chosen history entry back on the clipboard. These are the program's
// only clipboard writers; neither keeps state or touches the history.

// Clears the clipboard, then publishes `text` as plain text only. A link goes
// back as plain text too; nothing else of the entry is written.
void copyTextToPasteboard(Pasteboard& pasteboard, const QString& text);

// Publishes the image file at `imagePath`. Returns false, and leaves the
// clipboard exactly as it was, when the path is absent or the file is missing,
// unreadable or not an image Qt can decode. Otherwise clears the clipboard,
// publishes the file's bytes as they are under the file's own image MIME type
// (image/png for the files the history writes) and returns true. The bytes are
// never decoded into an image object and encoded again, which would cost
// seconds per paste for a large screenshot.
bool copyImageToPasteboard(Pasteboard& pasteboard, const std::optional<QString>& imagePath);

}  // namespace stashbin
