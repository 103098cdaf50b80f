#include "PngFile.h"

#include <QByteArrayView>

namespace stashbin {

namespace {

constexpr QByteArrayView kPngSignature("\x89PNG\r\n\x1a\n", 8);

}  // namespace

bool hasPngSignature(const QByteArray& bytes) {
    return bytes.startsWith(kPngSignature);
}

bool pngIsComplete(const QByteArray& bytes) {
    if (!hasPngSignature(bytes)) {
        return false;
    }
    constexpr qsizetype kChunkOverhead = 12;  // length, type, CRC
    qsizetype at = kPngSignature.size();
    while (at + kChunkOverhead <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
        const quint32 length =
            (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        if (length > 0x7fffffffU || qsizetype(length) > bytes.size() - at - kChunkOverhead) {
            return false;
        }
        if (QByteArrayView(bytes.constData() + at + 4, 4) == "IEND") {
            return true;
        }
        at += kChunkOverhead + qsizetype(length);
    }
    return false;
}

}  // namespace stashbin
