#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace stashbin {

// Copied files: what a file manager puts on the clipboard when the user
// copies files (a URI list), what a "files" entry keeps of it, and what the
// entry gives back.
//
// The content of a files entry is its URIs in the order offered, one per
// line, separated by "\n" (no line end after the last). A URI is kept as
// offered (percent-encoded); names and paths are decoded from it when shown.
//
// Threads: stateless; any thread.

// The content of a files entry for the data of an offered text/uri-list: its
// URIs in order. Lines may end in CRLF or LF; comment lines (starting with
// "#"), blank lines, white space around a URI and everything from a NUL on
// (some owners end their data with one) are dropped. Nothing when no URI is
// left.
std::optional<QString> uriListContent(const QByteArray& uriList);

// The same for x-special/gnome-copied-files data: a first line "copy" or
// "cut" (either gives the same entry; a history entry is always pasted as a
// copy), then the URIs. Nothing when the first line is neither or no URI
// follows.
std::optional<QString> gnomeCopiedFilesContent(const QByteArray& data);

// Whether a list names at least one local file (a file: URI on this host).
bool namesLocalFile(const QString& content);

// The URIs of a files entry's content, in order.
QStringList fileUris(const QString& content);

// The name of what a URI names: the last component of its path,
// percent-decoded, also for a folder given with a trailing "/"; "/" for the
// root; the whole URI when it has no path.
QString fileNameOf(const QString& uri);

// The local path of a file: URI on this host (empty or "localhost"),
// percent-decoded; any other URI as it is.
QString filePathOf(const QString& uri);

// The plain text of copied files for an editor: their paths (filePathOf),
// one per line, no line end after the last.
QString filePathLines(const QStringList& uris);

// The plain text of copied files for a command line: their paths separated
// by spaces, each one that a shell would split or expand quoted in single
// quotes, and no line end, so that nothing runs before the user says so.
QString filePathWords(const QStringList& uris);

// x-special/gnome-copied-files data that tells a file manager to copy the
// files: "copy", then the URIs, each on a line of its own, no line end after
// the last.
QByteArray gnomeCopiedFilesData(const QStringList& uris);

// text/uri-list data (RFC 2483): each URI followed by CRLF.
QByteArray uriListData(const QStringList& uris);

}  // namespace stashbin
