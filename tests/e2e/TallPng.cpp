// Writes a PNG of the given size to a file, with rows that differ, so that a
// copy that loses or reorders any part of it shows: tall_png WIDTH HEIGHT FILE.
// Qt writes PNG of any size; only reading is bound by our limits.

#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT FILE\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    QImage image(width, height, QImage::Format_Grayscale8);
    if (image.isNull()) {
        std::fprintf(stderr, "tall_png: cannot make a %dx%d image\n", width, height);
        return 1;
    }
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[x] = static_cast<uchar>((x / 8 + y * 7) % 256);
        }
    }
    return image.save(QString::fromLocal8Bit(argv[3]), "PNG") ? 0 : 1;
}
