#pragma once

#include "ImageFileReader.h"
#include "Pasteboard.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace stashbin {

// Puts a chosen history entry back on the clipboard. These are the program's
// only clipboard writers; none keeps state or touches the history.

// Clears the clipboard, then publishes `text` as plain text only. A link goes
// back as plain text too; nothing else of the entry is written. False when
// the pasteboard refused the write (the clipboard cannot be set).
bool copyTextToPasteboard(Pasteboard& pasteboard, const QString& text);

// Clears the clipboard, then publishes the files of a files entry's `content`
// (CopiedFiles.h) so that a file manager pastes them as a copy: as
// text/uri-list, x-special/gnome-copied-files ("copy") and, for any other
// program, their paths as plain text, one per line, or with `forCommandLine`
// as shell words on one line (filePathWords) for a paste into a terminal.
// Returns the plain text written, or nothing when the pasteboard refused the
// write.
std::optional<QString> copyFilesToPasteboard(Pasteboard& pasteboard, const QString& content,
                                             bool forCommandLine);

// Publishes `text` as the primary selection too, for a terminal whose paste
// key pastes that; the clipboard is left as it is. False where the primary
// selection cannot be set (see Pasteboard::writePrimaryText).
bool copyTextToPrimary(Pasteboard& pasteboard, const QString& text);

// An image ready to be published: the file's own bytes and their MIME type.
struct ImageCopy {
    QByteArray bytes;
    QString mimeType;
};

// Reads the image file at `imagePath` through `files` (a regular file directly
// inside the images directory, up to the size cap) and checks the bytes read
// without decoding any pixel, so the picture's size does not matter. PNG data
// must pass isPassThroughPng() (PngFile.h), the rule the capture keeps PNG data
// by: a file cut short by a crash or a full disk is refused. Other data (kept
// as it came when the capture could not convert it) must be in a format Qt
// recognises, with a size in its header. The MIME type is the one of the
// content (image/png for the files the history writes). Nothing when the path
// is absent or any of this fails.
//
// Threads: any; it reads a file of up to 128 MiB, so not the GUI thread.
std::optional<ImageCopy> prepareImageCopy(const ImageFileReader& files,
                                          const std::optional<QString>& imagePath);

// Clears the clipboard, then publishes the bytes as they are under their MIME
// type: never decoded and encoded again, which would cost seconds per paste
// for a large screenshot. False when the pasteboard refused the write.
// Threads: the clipboard's (the GUI thread).
bool publishImageCopy(Pasteboard& pasteboard, const ImageCopy& image);

}  // namespace stashbin
