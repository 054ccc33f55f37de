#pragma once
// The four level discs of the game menu and the application icon.

#include <QIcon>
#include <QImage>

class QByteArray;

namespace talo::ui
{

enum class Disc { Green, Yellow, Red, Black };

// An icon file with a 24-bit (or paletted) image and a 1-bit AND mask, the masked pixels
// transparent. A null image when the data is no icon.
QImage decodeIco(const QByteArray &data);

// Empty icon when the resource cannot be read.
QIcon discIcon(Disc disc);
QIcon applicationIcon();

} // namespace talo::ui
