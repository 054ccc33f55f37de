#include "ui/flat_menu_style.h"

#include "ui/game_colours.h"

#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleOptionMenuItem>
#include <QWidget>

#include <optional>

namespace talo::ui
{

namespace
{

// The integer mean of each channel; alpha is not carried over, so the result is opaque. For 48,
// 140, 198 and white it gives 151, 197, 226.
QColor halfway(const QColor &a, const QColor &b)
{
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

// The offsets are laid out for a box of 16 pixels. Saving and restoring the painter keeps the pen
// and the antialiasing from reaching the text drawn afterwards.
void drawTick(QPainter *painter, const QRect &box, const QColor &color)
{
    QPainterPath path;
    path.moveTo(box.left() + 3, box.top() + 8);
    path.lineTo(box.left() + 6, box.top() + 11);
    path.lineTo(box.left() + 12, box.top() + 4);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, 2.0));
    painter->drawPath(path);
    painter->restore();
}

// An icon of the base style, made the first time it is drawn or measured. Every menu bar asks
// for the arrow of its overflow button when it is made, and Qt finds the format of that picture
// by loading each of its image plugins: all of that on the way to the first window, for a button
// that shows only when the titles do not fit.
class DeferredStyleIcon final : public QIconEngine
{
public:
    DeferredStyleIcon(QStyle *base, QStyle::StandardPixmap which)
        : base_(base)
        , which_(which)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(
        const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    // Even this question loads the base icon, because only that icon can answer it.
    bool isNull() override { return icon().isNull(); }
    // A copy made after the first use shares the icon already loaded; one made earlier loads its
    // own when needed.
    QIconEngine *clone() const override
    {
        auto *copy = new DeferredStyleIcon(base_, which_);
        copy->icon_ = icon_;
        return copy;
    }

private:
    // Every request goes through here. If the base style is gone before the first use, an empty
    // icon is stored and stays; once loaded, the icon no longer needs the style.
    const QIcon &icon()
    {
        if (!icon_)
            icon_ = base_ ? base_->standardIcon(which_) : QIcon();
        return *icon_;
    }

    QPointer<QStyle> base_;
    QStyle::StandardPixmap which_;
    // Unset means not asked for yet, which differs from a loaded icon that is null, so a null
    // result is not looked up again.
    std::optional<QIcon> icon_;
};

// Black on the light discs; on a dark one (the black disc) black would vanish, so white.
QColor tickColour(const QIcon &icon)
{
    if (icon.isNull())
        return colours::kText;
    const QImage picture = icon.pixmap(FlatMenuStyle::kIconBoxSize, FlatMenuStyle::kIconBoxSize)
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
    // The middle of the picture, where the tick's strokes lie.
    long grey = 0;
    long counted = 0;
    for (int y = 4; y < 12 && y < picture.height(); ++y) {
        for (int x = 3; x < 13 && x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            if (qAlpha(pixel) < 128)
                continue;
            grey += qGray(pixel);
            ++counted;
        }
    }
    return counted > 0 && grey / counted < 96 ? colours::kWhite : colours::kText;
}

} // namespace

FlatMenuStyle::FlatMenuStyle() = default;

QIcon FlatMenuStyle::standardIcon(
    StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    // The engine must get the base style, not this one: asking this style again would return
    // another deferred icon, without end. The QIcon takes ownership of the engine.
    if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
        return QIcon(new DeferredStyleIcon(baseStyle(), icon));
    return QProxyStyle::standardIcon(icon, option, widget);
}

void FlatMenuStyle::drawControl(ControlElement element,
    const QStyleOption *option,
    QPainter *painter,
    const QWidget *widget) const
{
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    if (element == CE_MenuBarItem && item && (item->state & State_Selected) && widget
        && widget->hasFocus() && !(item->state & State_Sunken)) {
        // Alt alone puts the menu bar in keyboard mode, with the focus and the first title
        // current but no menu open: that title is drawn as a title opened by keyboard is.
        QStyleOptionMenuItem opened = *item;
        opened.state |= State_Sunken;
        QProxyStyle::drawControl(element, &opened, painter, widget);
        return;
    }
    if (element != CE_MenuItem || !item) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const QRect r = item->rect;
    const QPalette &pal = item->palette;
    painter->fillRect(r, pal.color(QPalette::Window));

    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        painter->setPen(Qt::gray);
        const int y = r.top() + r.height() / 2;
        painter->drawLine(r.left() + kSeparatorLeft, y, r.right(), y);
        return;
    }
    if (item->menuItemType == QStyleOptionMenuItem::EmptyArea
        || item->menuItemType == QStyleOptionMenuItem::Margin) {
        return;
    }

    const QColor selection = pal.color(QPalette::Active, QPalette::Highlight);
    QLinearGradient band(r.left(), 0, r.left() + kBandWidth, 0);
    band.setColorAt(0, Qt::white);
    band.setColorAt(1, selection);
    painter->fillRect(QRect(r.left(), r.top(), kBandWidth, r.height()), band);

    const bool selected = (item->state & State_Selected) && (item->state & State_Enabled);
    if (selected) {
        painter->fillRect(r, halfway(selection, Qt::white));
        painter->setPen(Qt::black);
        painter->drawRect(r.adjusted(0, 0, -1, -1));
    }

    const QRect iconBox(r.left() + kIconBoxLeft,
        r.top() + (r.height() - kIconBoxSize) / 2,
        kIconBoxSize,
        kIconBoxSize);
    if (!item->icon.isNull()) {
        const QIcon::Mode mode = (item->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled;
        item->icon.paint(painter, iconBox, Qt::AlignCenter, mode);
    }
    // Over the icon box, so an item with an icon still shows its tick. The band and the
    // highlight are the game's own light colours, so what is drawn on them is in its own
    // text colour: the desktop's may be light.
    if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked)
        drawTick(painter, iconBox, tickColour(item->icon));

    QColor textColor = pal.color(QPalette::WindowText);
    if (!(item->state & State_Enabled))
        textColor = pal.color(QPalette::Disabled, QPalette::WindowText);
    else if (selected)
        textColor = colours::kText;
    painter->setPen(textColor);
    painter->setFont(item->font);
    QString text = item->text;
    QString shortcut;
    if (const qsizetype tab = text.indexOf(u'\t'); tab >= 0) {
        shortcut = text.mid(tab + 1);
        text.truncate(tab);
    }
    const int arrowSpace = item->menuItemType == QStyleOptionMenuItem::SubMenu ? 16 : 0;
    const QRect textRect(
        r.left() + kTextLeft, r.top(), r.width() - kTextLeft - arrowSpace - 4, r.height());
    const int flags = Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextSingleLine;
    painter->drawText(textRect, flags | Qt::AlignLeft, text);
    if (!shortcut.isEmpty())
        painter->drawText(textRect, flags | Qt::AlignRight, shortcut);

    if (arrowSpace) {
        QStyleOption arrow = *option;
        arrow.rect = QRect(r.right() - arrowSpace, r.top(), arrowSpace, r.height());
        arrow.palette.setColor(QPalette::ButtonText, textColor);
        proxy()->drawPrimitive(PE_IndicatorArrowRight, &arrow, painter, widget);
    }
}

QSize FlatMenuStyle::sizeFromContents(
    ContentsType type, const QStyleOption *option, const QSize &size, const QWidget *widget) const
{
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    if (type != CT_MenuItem || !item)
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    if (item->menuItemType == QStyleOptionMenuItem::Separator)
        return QSize(kSeparatorLeft + 8, 5);

    const QFontMetrics metrics(item->font);
    QString text = item->text;
    int extra = 0;
    if (const qsizetype tab = text.indexOf(u'\t'); tab >= 0) {
        extra += metrics.horizontalAdvance(text.mid(tab + 1)) + 16;
        text.truncate(tab);
    }
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu)
        extra += 16;
    // A text of 50 pixels with a shortcut of 30 gives 28 + 50 + 46 + 12 = 136. drawControl then
    // has 136 - 28 - 4 = 104 for both, which leaves a gap of 24 between them.
    const int width = kTextLeft + metrics.horizontalAdvance(text) + extra + 12;
    // With a small font the icon box sets the height: a font height of 8 gives 14, raised to 16.
    return QSize(width, std::max(metrics.height() + kExtraHeight, kIconBoxSize));
}

int FlatMenuStyle::styleHint(StyleHint hint,
    const QStyleOption *option,
    const QWidget *widget,
    QStyleHintReturn *returnData) const
{
    // Zero leaves the standard buttons of dialogs without icons; this style affects more than
    // menus.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace talo::ui
