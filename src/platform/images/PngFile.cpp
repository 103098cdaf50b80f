/*
 * Reads the PNG structure straight from the bytes, checking bounds before each read, so truncated
 * or foreign data gives false.
 */
#include "PngFile.h"

#include <QByteArrayView>

namespace stashbin {

namespace {

constexpr QByteArrayView kPngSignature("\x89PNG\r\n\x1a\n", 8);

quint32 bigEndian32(const char* at) {
    // Unsigned, as a signed char such as 0x89 would be sign-extended and set all the higher bits.
    const auto* p = reinterpret_cast<const unsigned char*>(at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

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
        const quint32 length = bigEndian32(bytes.constData() + at);
        // Compared by subtraction, which the loop condition keeps from going negative, so a huge
        // length cannot overflow the position.
        if (length > 0x7fffffffU || qsizetype(length) > bytes.size() - at - kChunkOverhead) {
            return false;
        }
        if (QByteArrayView(bytes.constData() + at + 4, 4) == "IEND") {
            return true;
        }
        // An IHDR of 13 bytes at 8 puts the next chunk at 8 + 12 + 13 = 33.
        at += kChunkOverhead + qsizetype(length);
    }
    return false;
}

bool isPassThroughPng(const QByteArray& bytes) {
    constexpr qsizetype kIhdrLength = 13;
    const qsizetype ihdr = kPngSignature.size();
    // The size test comes first: 29 bytes cover the reads below, which end at byte 24.
    if (bytes.size() < ihdr + 8 + kIhdrLength || !hasPngSignature(bytes) ||
        bigEndian32(bytes.constData() + ihdr) != kIhdrLength ||
        QByteArrayView(bytes.constData() + ihdr + 4, 4) != "IHDR") {
        return false;
    }
    const quint32 width = bigEndian32(bytes.constData() + ihdr + 8);
    const quint32 height = bigEndian32(bytes.constData() + ihdr + 12);
    constexpr quint32 kMaxSide = 0x7fffffffU;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        return false;
    }
    return pngIsComplete(bytes);
}

}  // namespace stashbin
