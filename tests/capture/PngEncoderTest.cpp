#include "PngEncoder.h"

#include "ImageLimits.h"
#include "PngFile.h"
#include "TestImages.h"

#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdint>

namespace stashbin {
namespace {

using testing::decodedPixels;
using testing::encoded;
using testing::patternImage;

const QByteArray kPngSignature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");

// A 62-byte two-colour BMP, run-length encoded, whose header claims
// width x height and whose only run code is "end of bitmap": it decodes to a
// blank image of that size.
QByteArray blankBmp(std::int32_t width, std::int32_t height) {
    QByteArray out;
    auto put16 = [&](std::uint16_t v) {
        v = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&v), 2);
    };
    auto put32 = [&](std::uint32_t v) {
        v = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&v), 4);
    };
    const std::uint32_t pixelsAt = 14 + 40 + 2 * 4;
    const std::uint32_t pixelBytes = 2;
    out.append("BM");  // file header
    put32(pixelsAt + pixelBytes);
    put32(0);
    put32(pixelsAt);
    put32(40);  // info header
    put32(static_cast<std::uint32_t>(width));
    put32(static_cast<std::uint32_t>(height));
    put16(1);  // planes
    put16(8);  // bits per pixel
    put32(1);  // BI_RLE8
    put32(pixelBytes);
    put32(2835);
    put32(2835);
    put32(2);  // colours used
    put32(2);
    put32(0x000000);  // palette
    put32(0xffffff);
    out.append('\0');  // end of bitmap
    out.append('\1');
    return out;
}

TEST(PngEncoderTest, WholePngComesBackUnchangedWhateverItsSize) {
    const QByteArray png = encoded(patternImage(9, 7, 3), "png");
    EXPECT_TRUE(isPassThroughPng(png));
    EXPECT_EQ(PngEncoder::toPng(png), png);
    // Taller than any side we decode (a full-page screenshot): kept as it
    // came, and the copy-back takes it by the same rule.
    QImage tall(3, kMaxImageSide + 1000, QImage::Format_Grayscale8);
    tall.fill(200);
    const QByteArray tallPng = encoded(tall, "png");
    EXPECT_TRUE(isPassThroughPng(tallPng));
    EXPECT_EQ(PngEncoder::toPng(tallPng), tallPng);
}

TEST(PngEncoderTest, DamagedPngIsNotPassedThrough) {
    const QByteArray png = encoded(patternImage(9, 7, 3), "png");
    QByteArray zeroWidth = png;
    zeroWidth.replace(16, 4, QByteArray(4, '\0'));  // IHDR's width
    QByteArray ihdrRenamed = png;
    ihdrRenamed.replace(12, 4, "iHDR");
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut in the header", png.left(40)},
        {"cut before IEND", png.left(png.size() - 12)},
        {"zero width", zeroWidth},
        {"no IHDR first", ihdrRenamed},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_FALSE(isPassThroughPng(each.bytes));
        // Decoded or refused, never kept as if it were whole; the caller
        // keeps refused bytes as they came.
        EXPECT_NE(PngEncoder::toPng(each.bytes), each.bytes);
    }
}

TEST(PngEncoderTest, OtherFormatsAreReencodedWithTheSamePixels) {
    const QImage image = patternImage(13, 5, 21);
    for (const char* format : {"tiff", "bmp"}) {
        SCOPED_TRACE(format);
        const QByteArray png = PngEncoder::toPng(encoded(image, format));
        ASSERT_TRUE(png.startsWith(kPngSignature));
        EXPECT_TRUE(decodedPixels(png) == image);
    }
}

TEST(PngEncoderTest, UndecodableDataGivesNothing) {
    EXPECT_TRUE(PngEncoder::toPng(QByteArrayLiteral("II*\0garbage")).isEmpty());
    EXPECT_TRUE(PngEncoder::toPng(QByteArray()).isEmpty());
}

TEST(PngEncoderTest, ImageClaimingAGiganticSizeIsRefusedNotAllocated) {
    // The same file with a small size decodes: only the claimed size differs.
    const QByteArray small = PngEncoder::toPng(blankBmp(4, 4));
    ASSERT_TRUE(small.startsWith(kPngSignature));
    EXPECT_EQ(decodedPixels(small).size(), QSize(4, 4));

    // Each over one limit, however little the decoded image would take or
    // however far Qt's own allocation limit may be lifted: without the check
    // these would decode and spend seconds encoding a blank PNG.
    for (const QSize claimed :
         {QSize(16384, 16384), QSize(9000, 9000), QSize(20000, 2), QSize(2, 60000)}) {
        SCOPED_TRACE(claimed.width());
        EXPECT_TRUE(PngEncoder::toPng(blankBmp(claimed.width(), claimed.height())).isEmpty());
    }
    // The largest side allowed, in a small picture, still converts.
    EXPECT_EQ(decodedPixels(PngEncoder::toPng(blankBmp(16384, 2))).size(), QSize(16384, 2));
}

}  // namespace
}  // namespace stashbin
