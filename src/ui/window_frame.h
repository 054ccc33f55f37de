#pragma once
// The outer frame a window manager puts around a top-level window. Internal to the ui layer.

#include <QMargins>
#include <QPoint>
#include <QSize>

class QWidget;

namespace talo::ui
{

// The frame's widths around the client area. Before a window is first shown Qt does not know
// them, so the window manager is asked (_NET_REQUEST_FRAME_EXTENTS); without a window manager,
// or one that does not answer, the frame is nothing.
QMargins frameExtents(QWidget *window);

// Gives the window a fixed outer size: the client area is what is left inside the frame.
void fixOuterSize(QWidget *window, QSize outer);

// Puts the outer top-left corner of the frame at `corner`.
void moveFrameTo(QWidget *window, QPoint corner);

// Centres the outer frame on the window's screen.
void centreFrame(QWidget *window);

// Hands the requests made so far (a window shown, say) to the display server now, rather than
// when the event loop next waits.
void sendToDisplay();

} // namespace talo::ui
