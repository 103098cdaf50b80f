#include "ReducedPng.h"

#include "ImageLimits.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace stashbin {

namespace {

struct Source {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;
};

void readSource(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->size - source->offset < length) {
        png_error(png, "cut short");
    }
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

[[noreturn]] void onError(png_structp png, png_const_charp /*message*/) {
    png_longjmp(png, 1);
}

void onWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// One libpng read over `encoded`, freed with it.
class Reader {
public:
    explicit Reader(const QByteArray& encoded)
        : source_{reinterpret_cast<const unsigned char*>(encoded.constData()),
                  static_cast<std::size_t>(encoded.size()), 0} {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &onError, &onWarning);
        if (png != nullptr) {
            info = png_create_info_struct(png);
            png_set_read_fn(png, &source_, &readSource);
        }
    }
    ~Reader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;

private:
    Source source_;
};

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
};

// Reads the header and sets every layout to come out as 8-bit RGBA. Only
// plain data lives in this frame: libpng leaves it by longjmp on an error.
bool readHeader(png_structp png, png_infop info, Header* header) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE || header->width == 0 ||
        header->height == 0 || header->width > png_uint_32(kMaxImageSide) ||
        std::uint64_t{header->width} * header->height * 4 >
            static_cast<std::uint64_t>(kMaxDecodedImageBytes)) {
        return false;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    return png_get_channels(png, info) == 4 &&
           png_get_rowbytes(png, info) == std::size_t{header->width} * 4;
}

// What readRows() works with, all of it owned by decodeReducedPng().
struct Plan {
    png_bytep row;  // one decoded row, width * 4 bytes
    int top;        // the region in the image
    int bottom;     // one past its last row
    int left;
    int regionWidth;
    int regionHeight;
    int outWidth;
    int outHeight;
    const int* columnOf;  // the output column of each region column
    std::uint64_t* sums;  // per output column: premultiplied r, g, b and a
    std::uint32_t* counts;
    uchar* out;
    qsizetype outStride;
};

void flush(const Plan& plan, int outRow) {
    uchar* line = plan.out + outRow * plan.outStride;
    for (int x = 0; x < plan.outWidth; ++x) {
        std::uint64_t* sum = plan.sums + x * 4;
        const std::uint64_t count = plan.counts[x];
        if (count != 0) {
            // r, g, b are premultiplied sums scaled by 255; alpha plain sums.
            for (int c = 0; c < 3; ++c) {
                line[x * 4 + c] = uchar((sum[c] + count * 255 / 2) / (count * 255));
            }
            line[x * 4 + 3] = uchar((sum[3] + count / 2) / count);
        }
        sum[0] = sum[1] = sum[2] = sum[3] = 0;
        plan.counts[x] = 0;
    }
}

// Reads rows down to the region's bottom, averaging the region into the
// output. Plain data only: libpng may leave it by longjmp.
void accumulateRows(png_structp png, const Plan& plan) {
    int outRow = 0;
    for (int y = 0; y < plan.bottom; ++y) {
        png_read_row(png, plan.row, nullptr);
        if (y < plan.top) {
            continue;
        }
        const int target = int(std::int64_t{y - plan.top} * plan.outHeight / plan.regionHeight);
        if (target != outRow) {
            flush(plan, outRow);
            outRow = target;
        }
        const png_bytep pixels = plan.row + std::size_t(plan.left) * 4;
        for (int x = 0; x < plan.regionWidth; ++x) {
            const png_bytep p = pixels + std::size_t(x) * 4;
            const std::uint32_t alpha = p[3];
            const int column = plan.columnOf[x];
            std::uint64_t* sum = plan.sums + std::size_t(column) * 4;
            sum[0] += p[0] * alpha;
            sum[1] += p[1] * alpha;
            sum[2] += p[2] * alpha;
            sum[3] += alpha;
            ++plan.counts[column];
        }
    }
    flush(plan, outRow);
}

// accumulateRows(), false when libpng reports damaged or cut-short data.
bool readRows(png_structp png, const Plan* plan) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    accumulateRows(png, *plan);
    return true;
}

}  // namespace

QSize reducedPngSize(const QByteArray& encoded) {
    Reader reader(encoded);
    Header header;
    if (reader.info == nullptr || !readHeader(reader.png, reader.info, &header)) {
        return {};
    }
    return QSize(int(header.width), int(header.height));
}

QImage decodeReducedPng(const QByteArray& encoded, const QRect& region, QSize size) {
    Reader reader(encoded);
    Header header;
    if (reader.info == nullptr || !readHeader(reader.png, reader.info, &header)) {
        return {};
    }
    const QRect area = region & QRect(0, 0, int(header.width), int(header.height));
    if (area.isEmpty() || size.isEmpty()) {
        return {};
    }
    size = size.boundedTo(area.size());
    QImage out(size, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) {
        return {};
    }
    std::vector<png_byte> row(std::size_t{header.width} * 4);
    std::vector<int> columnOf(std::size_t(area.width()));
    for (int x = 0; x < area.width(); ++x) {
        columnOf[std::size_t(x)] = int(std::int64_t{x} * size.width() / area.width());
    }
    std::vector<std::uint64_t> sums(std::size_t(size.width()) * 4);
    std::vector<std::uint32_t> counts(std::size_t(size.width()));
    const Plan plan{row.data(),    area.top(),   area.bottom() + 1, area.left(),     area.width(),
                    area.height(), size.width(), size.height(),     columnOf.data(), sums.data(),
                    counts.data(), out.bits(),   out.bytesPerLine()};
    if (!readRows(reader.png, &plan)) {
        return {};
    }
    return out;
}

}  // namespace stashbin
