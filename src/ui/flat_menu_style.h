#pragma once
// The flat drop-down look of the game's menus: icon box, gradient band, framed highlight.

#include <QProxyStyle>

namespace talo::ui
{

class FlatMenuStyle final : public QProxyStyle
{
public:
    // Geometry of one drop-down item, in pixels from its left edge.
    static constexpr int kIconBoxLeft = 2;
    static constexpr int kIconBoxSize = 16;
    static constexpr int kTextLeft = 28;
    static constexpr int kBandWidth = 20;
    static constexpr int kSeparatorLeft = 24;
    static constexpr int kExtraHeight = 6;

    FlatMenuStyle();

    void drawControl(ControlElement element,
        const QStyleOption *option,
        QPainter *painter,
        const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type,
        const QStyleOption *option,
        const QSize &size,
        const QWidget *widget) const override;
    int styleHint(StyleHint hint,
        const QStyleOption *option,
        const QWidget *widget,
        QStyleHintReturn *returnData) const override;
    QIcon standardIcon(
        StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const override;
};

} // namespace talo::ui
