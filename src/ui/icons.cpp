/*
 * Turns embedded resources into icons and contains a small decoder for the ICO format. A disc goes
 * through a cache that reads and decodes all four files on first use, while the application icon
 * is a PNG that Qt reads on each call. Both paths register the resources before opening one. The
 * decoder uses the first directory entry only and checks the sizes against the data before it
 * touches a pixel. Failure travels as a null image, which the icon functions turn into an empty
 * icon.
 */
#include "ui/icons.h"

#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QPixmap>

#include <array>
#include <cstdint>

// Resources of a static library are not registered until someone asks for them.
static void registerUiResources()
{
    // The static makes this run once, however often it is called. Q_INIT_RESOURCE does not work
    // inside a namespace, which is why the function stands outside talo::ui.
    static const bool registered = [] {
        Q_INIT_RESOURCE(ui);
        return true;
    }();
    (void)registered;
}

namespace talo::ui
{

namespace
{

// Starts at the highest byte, so the bytes 10 27 (hex) give 0x2710. There is no bounds check: the
// caller must know that all the bytes are there.
std::uint32_t readLe(const QByteArray &data, qsizetype at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    return value;
}

QImage imageFromResource(const QString &path)
{
    registerUiResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decodeIco(file.readAll());
}

// Decoded once: the game menu is rebuilt for every task.
QIcon cachedDisc(int index)
{
    // The order must match the enumerators of Disc, whose value is the index. A file that failed
    // to decode stays a null image until the program ends.
    static const std::array<QImage, 4> images{
        imageFromResource(QStringLiteral(":/icons/green.ico")),
        imageFromResource(QStringLiteral(":/icons/yellow.ico")),
        imageFromResource(QStringLiteral(":/icons/red.ico")),
        imageFromResource(QStringLiteral(":/icons/black.ico"))};
    const QImage &image = images[static_cast<std::size_t>(index)];
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace

QImage decodeIco(const QByteArray &data)
{
    // Decoded here rather than by Qt's image plugin: finding and loading that plugin cost the
    // start-up more than the whole decode, and it drops the AND mask anyway.
    constexpr qsizetype kHeader = 6, kEntry = 16, kInfo = 40;
    if (data.size() < kHeader + kEntry || readLe(data, 0, 2) != 0 || readLe(data, 2, 2) != 1
        || readLe(data, 4, 2) == 0)
        return {};
    // Inside the entry the length is at byte 8 and the offset at byte 12, that is at 14 and 18 of
    // the file.
    const qsizetype offset = readLe(data, kHeader + 12, 4);
    const qsizetype length = readLe(data, kHeader + 8, 4);
    if (offset < kHeader + kEntry || offset >= data.size())
        return {};
    // An entry may hold a whole PNG instead of a bitmap. mid() stops at the end of the data if the
    // stated length is too long.
    if (data.mid(offset, 8) == QByteArray("\x89PNG\r\n\x1a\n", 8))
        return QImage::fromData(data.mid(offset, length), "PNG")
            .convertToFormat(QImage::Format_ARGB32);
    if (offset + kInfo > data.size())
        return {};

    const qsizetype infoSize = readLe(data, offset, 4);
    const auto width = static_cast<std::int32_t>(readLe(data, offset + 4, 4));
    // The stored height counts both images stacked: a 16-pixel icon says 32.
    const auto height = static_cast<std::int32_t>(readLe(data, offset + 8, 4)) / 2; // XOR, AND
    const int bitCount = static_cast<int>(readLe(data, offset + 14, 2));
    const std::uint32_t compression = readLe(data, offset + 16, 4);
    constexpr std::int32_t kLargest = 256;
    if (infoSize < kInfo || width <= 0 || height <= 0 || width > kLargest || height > kLargest
        || compression != 0)
        return {};
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return {};

    qsizetype paletteSize = 0;
    if (bitCount <= 8) {
        const qsizetype used = readLe(data, offset + 32, 4);
        // Zero means a full palette, for example 16 colours at 4 bits.
        paletteSize = used ? used : (qsizetype{1} << bitCount);
        if (paletteSize > (qsizetype{1} << bitCount))
            return {};
    }
    const qsizetype paletteStart = offset + infoSize;
    const qsizetype xorStart = paletteStart + 4 * paletteSize;
    // Rows are padded to 4 bytes: 17 pixels of 24 bits are 408 bits or 51 bytes, and take 52.
    const qsizetype xorStride = ((qsizetype{width} * bitCount + 31) / 32) * 4;
    const qsizetype andStride = ((qsizetype{width} + 31) / 32) * 4;
    const qsizetype andStart = xorStart + xorStride * height;
    // Palette and colour rows lie before this point, so the loop below can read them without
    // further checks.
    if (andStart > data.size())
        return {};
    // Some writers leave the mask out; then every pixel is opaque.
    const bool hasMask = andStart + andStride * height <= data.size() && bitCount != 32;

    // Plain char may be signed, and 0xFF would then come out as -1.
    auto byteAt = [&data](qsizetype at) {
        return static_cast<unsigned char>(data[at]);
    };
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // Bitmap rows run bottom-up.
        const qsizetype row = xorStart + xorStride * (height - 1 - y);
        const qsizetype maskRow = andStart + andStride * (height - 1 - y);
        auto *pixels = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            QRgb pixel = 0;
            if (bitCount == 24 || bitCount == 32) {
                const qsizetype at = row + qsizetype{x} * (bitCount / 8);
                const int alpha = bitCount == 32 ? byteAt(at + 3) : 255;
                // The file stores blue first, then green and red.
                pixel = qRgba(byteAt(at + 2), byteAt(at + 1), byteAt(at), alpha);
            } else {
                const qsizetype bit = qsizetype{x} * bitCount;
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 gives shift 4 and
                // x = 1 gives shift 0.
                const int shift = 8 - bitCount - static_cast<int>(bit % 8);
                const qsizetype index = (byteAt(row + bit / 8) >> shift) & ((1 << bitCount) - 1);
                // A short palette can be exceeded: with 2 colours at 4 bits, index 5 would read
                // pixel data as a colour.
                if (index >= paletteSize)
                    return {};
                const qsizetype at = paletteStart + 4 * index;
                pixel = qRgb(byteAt(at + 2), byteAt(at + 1), byteAt(at));
            }
            // A set bit means transparent; x = 10 is tested in byte 1 with 0x20.
            if (hasMask && (byteAt(maskRow + x / 8) & (0x80 >> (x % 8))))
                pixel = qRgba(0, 0, 0, 0);
            pixels[x] = pixel;
        }
    }
    return image;
}

QIcon discIcon(Disc disc)
{
    return cachedDisc(static_cast<int>(disc));
}

QIcon applicationIcon()
{
    registerUiResources();
    // Read as PNG with no guessing: to guess a format, Qt first loads every image plugin.
    QImageReader reader(QStringLiteral(":/icons/app.png"), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace talo::ui
