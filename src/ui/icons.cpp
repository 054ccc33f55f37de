#include "ui/icons.h"

#include <QByteArray>
#include <QFile>
#include <QPixmap>

#include <array>
#include <cstdint>

// Resources of a static library are not registered until someone asks for them.
static void registerUiResources()
{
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
    QImage image = QImage::fromData(data, "ICO");
    constexpr qsizetype kHeader = 6, kEntry = 16, kInfo = 40;
    if (image.isNull() || data.size() < kHeader + kEntry)
        return {};
    image = image.convertToFormat(QImage::Format_ARGB32);

    const qsizetype offset = readLe(data, kHeader + 12, 4);
    if (offset < kHeader + kEntry || offset + kInfo > data.size())
        return image;
    const qsizetype infoSize = readLe(data, offset, 4);
    const int width = static_cast<int>(readLe(data, offset + 4, 4));
    const int height = static_cast<int>(readLe(data, offset + 8, 4)) / 2; // XOR and AND halves
    const int bitCount = static_cast<int>(readLe(data, offset + 14, 2));
    if (bitCount == 32 || width != image.width() || height != image.height() || bitCount <= 0)
        return image; // an alpha channel needs no mask
    qsizetype paletteSize = 0;
    if (bitCount <= 8) {
        const qsizetype used = readLe(data, offset + 32, 4);
        paletteSize = 4 * (used ? used : (qsizetype{1} << bitCount));
    }
    const qsizetype xorStride = ((qsizetype{width} * bitCount + 31) / 32) * 4;
    const qsizetype andStride = ((qsizetype{width} + 31) / 32) * 4;
    const qsizetype andStart = offset + infoSize + paletteSize + xorStride * height;
    if (andStart + andStride * height > data.size())
        return image;

    for (int y = 0; y < height; ++y) {
        // Bitmap rows run bottom-up.
        const qsizetype row = andStart + andStride * (height - 1 - y);
        auto *pixels = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const auto bits = static_cast<unsigned char>(data[row + x / 8]);
            if (bits & (0x80 >> (x % 8)))
                pixels[x] = qRgba(0, 0, 0, 0);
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
    return QIcon(QStringLiteral(":/icons/app.png"));
}

} // namespace talo::ui
