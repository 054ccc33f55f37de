/*
 * Checks the pixels and fonts the user interface shows, mostly against expected values worked out
 * here by hand. One table of disc names and colours and one function for the disc's outline serve
 * both the raw icon files on disk and the images decoded from the resources, so the two groups of
 * tests must agree on shape and colour. Menu tests paint single items into an image and compare
 * pixels, often as a pair differing in one setting. The font tests read the application's global
 * font and palette, so they need the application set up beforehand.
 */
#include "ui/application.h"
#include "ui/flat_menu_style.h"
#include "ui/icons.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <gtest/gtest.h>

#include <cstdint>

namespace talo::ui
{
namespace
{

struct DiscFile {
    const char *name;
    QColor colour;
};

// Each name is looked up twice, on disk under TALO_ICON_DIR and in the resources under ":/icons/".
// The colours are compared exactly, with no tolerance.
const std::vector<DiscFile> kDiscFiles{
    {"green.ico", QColor(12, 255, 0)},
    {"yellow.ico", QColor(249, 254, 6)},
    {"red.ico", QColor(254, 6, 6)},
    {"black.ico", QColor(0, 0, 0)},
};

// The disc's opaque columns per row, row 0 at the top; column 15 is never opaque.
bool discOpaque(int row, int col)
{
    // Rows 5 to 10 keep this full width of 15 columns; the cases below narrow the others.
    int first = 0, last = 14;
    switch (row) {
    // Rows are paired as r and 15 - r, since the outline is mirrored top to bottom. Row 14
    // therefore has the same columns 3 to 11 as row 1.
    case 0:
    case 15:
        first = 5, last = 9;
        break;
    case 1:
    case 14:
        first = 3, last = 11;
        break;
    case 2:
    case 13:
        first = 2, last = 12;
        break;
    case 3:
    case 4:
    case 11:
    case 12:
        first = 1, last = 13;
        break;
    default:
        break;
    }
    return col >= first && col <= last;
}

// Reads n bytes as a little-endian number, with n at most 4 to fit the result. It starts at the
// last, most significant byte: 68 03 in hex gives 0x03, then 0x0368, which is 872. The cast keeps
// a byte of 0x80 or more from being sign-extended over the higher bits.
std::uint32_t le(const QByteArray &d, int at, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(d[at + i]);
    return v;
}

// The committed icon files are what the generator promises: 894 bytes, 24-bit, the disc mask.
TEST(Look, CommittedDiscIconsFollowTheIconTable)
{
    for (const DiscFile &disc : kDiscFiles) {
        QFile file(QStringLiteral(TALO_ICON_DIR "/") + QLatin1String(disc.name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << disc.name;
        const QByteArray d = file.readAll();
        // 22 bytes of directory, 40 of info header, 768 of colour and 64 of mask make 894. This
        // has to stop the test on a mismatch, because the reads below index up to the last byte.
        ASSERT_EQ(d.size(), 894) << disc.name;
        EXPECT_EQ(le(d, 0, 2), 0u);
        EXPECT_EQ(le(d, 2, 2), 1u) << "icon type";
        EXPECT_EQ(le(d, 4, 2), 1u) << "image count";
        EXPECT_EQ(le(d, 6, 1), 16u);
        EXPECT_EQ(le(d, 7, 1), 16u);
        EXPECT_EQ(le(d, 12, 2), 24u) << "bits per pixel";
        EXPECT_EQ(le(d, 14, 4), 872u) << "image bytes";
        EXPECT_EQ(le(d, 18, 4), 22u) << "image offset";
        EXPECT_EQ(le(d, 22, 4), 40u) << "info header size";
        EXPECT_EQ(le(d, 26, 4), 16u);
        EXPECT_EQ(le(d, 30, 4), 32u) << "height counts colour and mask";
        EXPECT_EQ(le(d, 36, 2), 24u);
        // The colour rows start at 22 + 40 = 62 and the mask at 830. A colour row is 48 bytes,
        // already a multiple of four, so it has no padding.
        const int xorStart = 62, andStart = xorStart + 16 * 16 * 3;
        for (int row = 0; row < 16; ++row) {
            const int stored = 15 - row; // bottom-up
            for (int col = 0; col < 16; ++col) {
                // A mask row holds 16 bits but is padded to four bytes. Row 0, column 5 is stored
                // row 15, so its bit is 0x04 in byte 830 + 60 = 890.
                const auto maskByte =
                    static_cast<unsigned char>(d[andStart + stored * 4 + col / 8]);
                const bool transparent = maskByte & (0x80 >> (col % 8));
                EXPECT_EQ(transparent, !discOpaque(row, col))
                    << disc.name << " row " << row << " col " << col;
                if (discOpaque(row, col)) {
                    const int at = xorStart + (stored * 16 + col) * 3;
                    // The bytes of a pixel are stored blue, green, red, hence the reversed
                    // offsets.
                    EXPECT_EQ(QColor(le(d, at + 2, 1), le(d, at + 1, 1), le(d, at, 1)), disc.colour)
                        << disc.name << " row " << row << " col " << col;
                }
            }
        }
    }
}

// Qt's reader ignores the AND mask; the game's loader applies it.
TEST(Look, LoadedDiscsHaveTransparentCorners)
{
    for (const DiscFile &disc : kDiscFiles) {
        QFile file(QStringLiteral(":/icons/") + QLatin1String(disc.name));
        discIcon(Disc::Green); // registers the resources
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << disc.name;
        const QImage image = decodeIco(file.readAll());
        // Also stops on a null image, whose size is 0 x 0, before any pixel is read.
        ASSERT_EQ(image.size(), QSize(16, 16)) << disc.name;
        for (int row = 0; row < 16; ++row) {
            for (int col = 0; col < 16; ++col) {
                const QColor pixel = image.pixelColor(col, row);
                EXPECT_EQ(pixel.alpha(), discOpaque(row, col) ? 255 : 0)
                    << disc.name << " " << row << "," << col;
                if (discOpaque(row, col)) {
                    EXPECT_EQ(pixel.rgb(), disc.colour.rgb()) << disc.name;
                }
            }
        }
    }
    EXPECT_TRUE(decodeIco(QByteArray("not an icon")).isNull());
    EXPECT_FALSE(applicationIcon().isNull());
}

// A two-colour icon: palette lookup, bottom-up rows and the mask; cut-off files give no image.
TEST(Look, PalettedIconsAndCutOffFiles)
{
    // 2 x 2, 1 bit per pixel, palette {blue, white}; the mask hides the bottom-right pixel.
    QByteArray ico("\0\0\1\0\1\0"
                   "\2\2\0\0\1\0\1\0\x38\0\0\0\x16\0\0\0",
        22);
    QByteArray info(40, '\0');
    // Height 4 is two colour rows plus two mask rows. The palette count stays 0, which for one bit
    // per pixel means both colours.
    info[0] = 40, info[4] = 2, info[8] = 4, info[12] = 1, info[14] = 1;
    ico += info;
    ico += QByteArray("\xFF\0\0\0\xFF\xFF\xFF\0", 8); // blue, white (BGRx)
    // The leftmost pixel is the highest bit: 0x40 is 0 then 1, so blue then white. Each row is
    // padded to four bytes.
    ico += QByteArray("\x40\0\0\0\x80\0\0\0", 8); // bottom row: 0 1; top row: 1 0
    ico += QByteArray("\x40\0\0\0\0\0\0\0", 8); // bottom row: right pixel masked
    const QImage image = decodeIco(ico);
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(0, 1), qRgb(0, 0, 255));
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);

    QFile file(QStringLiteral(":/icons/red.ico"));
    discIcon(Disc::Red); // registers the resources
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray red = file.readAll();
    // The cuts fall in the directory (21), in the info header (40) and in the colour rows (100 and
    // 500), which end at byte 830.
    for (const qsizetype cut : {21, 40, 100, 500})
        EXPECT_TRUE(decodeIco(red.left(cut)).isNull()) << cut;
    // Without its mask the icon is whole and opaque.
    const QImage unmasked = decodeIco(red.left(red.size() - 64));
    ASSERT_EQ(unmasked.size(), QSize(16, 16));
    // This corner is transparent when the mask is there, so alpha 255 shows that the missing mask
    // was not made up.
    EXPECT_EQ(qAlpha(unmasked.pixel(0, 0)), 255);
}

class MenuLook : public ::testing::Test
{
protected:
    // Paints one item on a fresh image. Two calls differ only in their arguments, so any differing
    // pixel comes from the argument that changed.
    QImage paint(bool checked, bool selected, const QIcon &icon)
    {
        QMenu menu;
        QStyleOptionMenuItem option;
        // Fills in the rectangle and state from the menu, so it must come before the lines that
        // set them for the test.
        option.initFrom(&menu);
        option.rect = QRect(0, 0, 120, 24);
        option.menuItemType = QStyleOptionMenuItem::Normal;
        option.checkType = QStyleOptionMenuItem::NonExclusive;
        option.checked = checked;
        option.icon = icon;
        option.text = QStringLiteral("Auswählen");
        option.font = menu.font();
        option.state =
            QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
        QImage image(120, 24, QImage::Format_ARGB32);
        // A new QImage is uninitialised; without the fill, unpainted pixels could differ between
        // two pictures by chance.
        image.fill(Qt::magenta);
        QPainter painter(&image);
        style.drawControl(QStyle::CE_MenuItem, &option, &painter, &menu);
        return image;
    }

    FlatMenuStyle style;
};

// The tick shows over the icon box, also for an item that has an icon.
TEST_F(MenuLook, TickIsDrawnOverTheIcon)
{
    const QIcon disc = discIcon(Disc::Red);
    const QImage plain = paint(false, false, disc);
    const QImage ticked = paint(true, false, disc);
    const QRect iconBox(2, 4, 16, 16);
    int changed = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 120; ++x) {
            if (plain.pixel(x, y) != ticked.pixel(x, y)) {
                EXPECT_TRUE(iconBox.contains(x, y)) << x << "," << y;
                ++changed;
            }
        }
    }
    // Without this, a tick that is never drawn would pass the loop above.
    EXPECT_GT(changed, 5);
    EXPECT_EQ(plain.pixelColor(10, 12), QColor(254, 6, 6)) << "the disc sits in the icon box";
}

// The tick of the current level stands out from every disc, the black one included: enough of
// its pixels differ strongly from the disc's own colour.
TEST_F(MenuLook, TickIsVisibleOnEveryDisc)
{
    for (const Disc disc : {Disc::Green, Disc::Yellow, Disc::Red, Disc::Black}) {
        const QIcon icon = discIcon(disc);
        const QImage plain = paint(false, false, icon);
        const QImage ticked = paint(true, false, icon);
        // The centre of the disc gives the reference grey. Yellow is about 213, so a contrasting
        // pixel must be darker than 113; red is about 91, so there it must be lighter than 191.
        // One tick colour cannot serve both.
        const int discGrey = qGray(plain.pixel(10, 12));
        int contrasting = 0;
        for (int y = 4; y < 20; ++y) {
            for (int x = 2; x < 18; ++x) {
                const QRgb before = plain.pixel(x, y);
                const QRgb after = ticked.pixel(x, y);
                // Only pixels the tick changed count; otherwise the background around the disc
                // could pass for contrast.
                contrasting += before != after && std::abs(qGray(after) - discGrey) > 100;
            }
        }
        EXPECT_GT(contrasting, 10) << "disc " << int(disc);
    }
}

TEST_F(MenuLook, BandHighlightAndItemHeight)
{
    const QImage normal = paint(false, false, {});
    const QColor selection = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_GE(normal.pixelColor(0, 12).lightness(), 245) << "the band starts white";
    // Column 19 lies at the other end of the band, where the blue part must be close to the
    // selection colour.
    EXPECT_LT(std::abs(normal.pixelColor(19, 12).blue() - selection.blue()), 16);
    EXPECT_EQ(normal.pixelColor(60, 0), QApplication::palette().color(QPalette::Window));

    const QImage highlighted = paint(false, true, {});
    EXPECT_EQ(highlighted.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(highlighted.pixelColor(119, 23), QColor(Qt::black));
    const QColor fill = highlighted.pixelColor(60, 2);
    // The fill is halfway between the selection colour and white. A part of 48 gives 151 here, and
    // the tolerance of 1 allows for either rounding of 151.5.
    EXPECT_NEAR(fill.red(), (selection.red() + 255) / 2, 1);
    EXPECT_NEAR(fill.green(), (selection.green() + 255) / 2, 1);
    EXPECT_NEAR(fill.blue(), (selection.blue() + 255) / 2, 1);

    // A real menu under the application's style: items six pixels taller than their text.
    QMenu menu;
    QAction *item = menu.addAction(QStringLiteral("Online Hilfe"));
    menu.addSeparator();
    EXPECT_EQ(menu.actionGeometry(item).height(), QFontMetrics(menu.font()).height() + 6);
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
}

TEST(Look, FontTableResolvesCalibriToCarlito)
{
    const FontTable fonts = createFontTable();
    const QFontInfo info(fonts.infoText);
    const QFontInfo highscore(fonts.highscore);
    // QFont keeps the family that was asked for, while QFontInfo reports the one actually found,
    // so the two lines together show the substitution.
    EXPECT_EQ(fonts.infoText.family(), QStringLiteral("Calibri"));
    EXPECT_EQ(info.family(), QStringLiteral("Carlito"));
    EXPECT_EQ(highscore.family(), QStringLiteral("Carlito"));
    EXPECT_EQ(info.pixelSize(), 16);
    EXPECT_EQ(highscore.pixelSize(), 19);
    EXPECT_EQ(info.weight(), QFont::Normal);
    EXPECT_EQ(highscore.weight(), QFont::Bold);
    EXPECT_FALSE(info.italic() || fonts.infoText.underline() || fonts.infoText.strikeOut());
}

// A desktop theme that hands the running game its own font (qt6ct does, once the loop runs)
// does not break the pixel layout: the interface font comes back.
TEST(Look, InterfaceFontOutlivesADesktopFont)
{
    ASSERT_EQ(QApplication::font(), interfaceFont());
    QFont desktop(QStringLiteral("DejaVu Sans"));
    desktop.setPointSize(12);
    QApplication::setFont(desktop);
    // No events are processed in between, so the font must be back by the time it is read here.
    EXPECT_EQ(QApplication::font(), interfaceFont());
}

// The menu bar's overflow arrow is made when first used, and is the base style's own.
TEST(FlatMenuStyleIcons, OverflowArrowIsTheBaseStylesArrow)
{
    FlatMenuStyle flat;
    const QStyle &style = flat;
    for (const auto which :
        {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        const QIcon deferred = style.standardIcon(which);
        const QIcon own = flat.baseStyle()->standardIcon(which);
        // Two empty icons would compare equal and prove nothing.
        ASSERT_FALSE(own.isNull());
        EXPECT_FALSE(deferred.isNull());
        // Compared as images because QPixmap has no equality operator.
        EXPECT_EQ(deferred.pixmap(QSize(16, 16)).toImage(), own.pixmap(QSize(16, 16)).toImage());
        EXPECT_EQ(deferred.availableSizes(), own.availableSizes());
    }
}

} // namespace
} // namespace talo::ui
