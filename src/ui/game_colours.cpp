/*
 * Turns a fixed table of colours into a palette that widgets can be given. Each row names its role
 * and holds two colours, which gamePalette spreads over the three colour groups. The palette is
 * built anew on each call, so a caller may change its copy without affecting others.
 */
#include "ui/game_colours.h"

#include <array>

namespace talo::ui
{

namespace
{

// One colour serves both the active and the inactive group, the other the disabled group. Text,
// for instance, goes from 0 to 190 in each channel when disabled.
struct RoleColours {
    QPalette::ColorRole role;
    QRgb normal;
    QRgb disabled;
};

// The light palette the game was laid out with.
constexpr std::array<RoleColours, QPalette::NColorRoles> kTable{{
    {QPalette::WindowText, qRgb(0, 0, 0), qRgb(190, 190, 190)},
    {QPalette::Button, qRgb(239, 239, 239), qRgb(239, 239, 239)},
    {QPalette::Light, qRgb(255, 255, 255), qRgb(255, 255, 255)},
    {QPalette::Midlight, qRgb(202, 202, 202), qRgb(202, 202, 202)},
    {QPalette::Dark, qRgb(159, 159, 159), qRgb(190, 190, 190)},
    {QPalette::Mid, qRgb(184, 184, 184), qRgb(184, 184, 184)},
    {QPalette::Text, qRgb(0, 0, 0), qRgb(190, 190, 190)},
    {QPalette::BrightText, qRgb(255, 255, 255), qRgb(255, 255, 255)},
    {QPalette::ButtonText, qRgb(0, 0, 0), qRgb(190, 190, 190)},
    {QPalette::Base, qRgb(255, 255, 255), qRgb(239, 239, 239)},
    {QPalette::Window, qRgb(239, 239, 239), qRgb(239, 239, 239)},
    {QPalette::Shadow, qRgb(118, 118, 118), qRgb(177, 177, 177)},
    {QPalette::Highlight, qRgb(48, 140, 198), qRgb(145, 145, 145)},
    {QPalette::HighlightedText, qRgb(255, 255, 255), qRgb(255, 255, 255)},
    {QPalette::Link, qRgb(0, 0, 255), qRgb(0, 0, 255)},
    {QPalette::LinkVisited, qRgb(255, 0, 255), qRgb(255, 0, 255)},
    {QPalette::AlternateBase, qRgb(247, 247, 247), qRgb(247, 247, 247)},
    {QPalette::NoRole, qRgb(0, 0, 0), qRgb(0, 0, 0)},
    {QPalette::ToolTipBase, qRgb(255, 255, 220), qRgb(255, 255, 220)},
    {QPalette::ToolTipText, qRgb(0, 0, 0), qRgb(0, 0, 0)},
    {QPalette::PlaceholderText, qRgba(0, 0, 0, 128), qRgba(0, 0, 0, 128)},
}};

} // namespace

QPalette gamePalette()
{
    QPalette palette;
    for (const RoleColours &entry : kTable) {
        // fromRgba keeps the alpha channel, which the QColor constructor taking a QRgb ignores;
        // without it the half-transparent placeholder text, alpha 128, would turn solid black.
        const QColor normal = QColor::fromRgba(entry.normal);
        palette.setColor(QPalette::Active, entry.role, normal);
        // The same colour as in the active group, so the colours do not change when the window
        // loses activation.
        palette.setColor(QPalette::Inactive, entry.role, normal);
        palette.setColor(QPalette::Disabled, entry.role, QColor::fromRgba(entry.disabled));
    }
    return palette;
}

} // namespace talo::ui
