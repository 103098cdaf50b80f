#include "CopiedFiles.h"

#include <QUrl>

#include <algorithm>

namespace stashbin {
namespace {

// The URIs of URI-list text, as uriListContent() describes.
std::optional<QString> uriLines(QByteArray data) {
    if (const qsizetype nul = data.indexOf('\0'); nul >= 0) {
        data.truncate(nul);
    }
    QStringList uris;
    for (const QByteArray& line : data.split('\n')) {
        const QByteArray uri = line.trimmed();  // also the CR of a CRLF
        if (uri.isEmpty() || uri.startsWith('#')) {
            continue;
        }
        uris.append(QString::fromUtf8(uri));
    }
    if (uris.isEmpty()) {
        return std::nullopt;
    }
    return uris.join(QLatin1Char('\n'));
}

bool isLocalFile(const QUrl& url) {
    return url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0 &&
           (url.host().isEmpty() ||
            url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0);
}

// Characters a shell takes literally in a word.
bool isShellSafe(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           QStringView(u"_@%+=:,./-").contains(c);
}

QString shellWord(const QString& word) {
    if (!word.isEmpty() && std::all_of(word.begin(), word.end(), isShellSafe)) {
        return word;
    }
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

}  // namespace

std::optional<QString> uriListContent(const QByteArray& uriList) {
    return uriLines(uriList);
}

std::optional<QString> gnomeCopiedFilesContent(const QByteArray& data) {
    const qsizetype end = data.indexOf('\n');
    if (end < 0) {
        return std::nullopt;
    }
    const QByteArray action = data.first(end).trimmed();
    if (action != "copy" && action != "cut") {
        return std::nullopt;
    }
    return uriLines(data.sliced(end + 1));
}

bool namesLocalFile(const QString& content) {
    const QStringList uris = fileUris(content);
    return std::any_of(uris.begin(), uris.end(),
                       [](const QString& uri) { return isLocalFile(QUrl(uri)); });
}

QStringList fileUris(const QString& content) {
    return content.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString fileNameOf(const QString& uri) {
    // Split before decoding: an encoded "/" (%2F) is part of a name.
    QString path = QUrl(uri).path(QUrl::FullyEncoded);
    if (path.isEmpty()) {
        return uri;
    }
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    if (path == QLatin1String("/")) {
        return path;
    }
    return QUrl::fromPercentEncoding(path.sliced(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
}

QString filePathOf(const QString& uri) {
    const QUrl url(uri);
    if (!isLocalFile(url)) {
        return uri;
    }
    return url.path(QUrl::FullyDecoded);
}

QString filePathLines(const QStringList& uris) {
    QStringList paths;
    for (const QString& uri : uris) {
        paths.append(filePathOf(uri));
    }
    return paths.join(QLatin1Char('\n'));
}

QString filePathWords(const QStringList& uris) {
    QStringList words;
    for (const QString& uri : uris) {
        words.append(shellWord(filePathOf(uri)));
    }
    return words.join(QLatin1Char(' '));
}

QByteArray gnomeCopiedFilesData(const QStringList& uris) {
    QByteArray data("copy");
    for (const QString& uri : uris) {
        data.append('\n').append(uri.toUtf8());
    }
    return data;
}

QByteArray uriListData(const QStringList& uris) {
    QByteArray data;
    for (const QString& uri : uris) {
        data.append(uri.toUtf8()).append("\r\n");
    }
    return data;
}

}  // namespace stashbin
