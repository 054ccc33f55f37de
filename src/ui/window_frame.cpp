#include "ui/window_frame.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#ifdef TALO_HAVE_XCB
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>
#endif

namespace talo::ui
{

namespace
{

#ifdef TALO_HAVE_XCB

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    const auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A property of 32-bit values; nothing when the window or the property is missing.
std::optional<std::vector<uint32_t>> readProperty(
    xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    xcb_generic_error_t *error = nullptr;
    const auto cookie = xcb_get_property(c, 0, window, property, type, 0, 1024);
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, cookie, &error), &std::free);
    std::free(error);
    if (!reply || reply->format != 32 || reply->type != type)
        return std::nullopt;
    const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

std::optional<QMargins> readExtents(xcb_connection_t *c, xcb_window_t window, xcb_atom_t extents)
{
    const auto values = readProperty(c, window, extents, XCB_ATOM_CARDINAL);
    if (!values || values->size() != 4)
        return std::nullopt;
    // left, right, top, bottom
    return QMargins(static_cast<int>((*values)[0]),
        static_cast<int>((*values)[2]),
        static_cast<int>((*values)[1]),
        static_cast<int>((*values)[3]));
}

// A running window manager names a live check window on the root, and lists what it offers.
bool managerOffers(xcb_connection_t *c, xcb_window_t root, xcb_atom_t feature)
{
    const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
    const auto onRoot = readProperty(c, root, check, XCB_ATOM_WINDOW);
    if (!onRoot || onRoot->empty())
        return false;
    const auto onChild = readProperty(c, onRoot->front(), check, XCB_ATOM_WINDOW);
    if (!onChild || onChild->empty() || onChild->front() != onRoot->front())
        return false;
    const auto supported = readProperty(c, root, internAtom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    return supported
        && std::find(supported->begin(), supported->end(), feature) != supported->end();
}

QMargins x11FrameExtents(xcb_connection_t *c, xcb_window_t window)
{
    // One connection per process: the atoms are looked up once.
    static const xcb_atom_t extents = internAtom(c, "_NET_FRAME_EXTENTS");
    if (const auto known = readExtents(c, window, extents))
        return *known;

    static const xcb_atom_t request = internAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (!managerOffers(c, root, request))
        return {};
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    xcb_send_event(c,
        0,
        root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char *>(&message));
    xcb_flush(c);
    // The manager answers by setting the property; a manager that does not is given a
    // quarter of a second, once per window.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (const auto answered = readExtents(c, window, extents))
            return *answered;
    }
    return {};
}

#endif

void placeFrame(QWidget *window, QPoint corner, QMargins frame)
{
    // Client geometry, so the position means the same before and after the first show.
    window->setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), window->size()));
}

} // namespace

QMargins frameExtents(QWidget *window)
{
#ifdef TALO_HAVE_XCB
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t *c = x11->connection())
            return x11FrameExtents(c, static_cast<xcb_window_t>(window->winId()));
    }
#endif
    // Elsewhere the platform's own idea of the frame, once the window exists.
    window->winId();
    return window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
}

void fixOuterSize(QWidget *window, QSize outer)
{
    // Fixed first, so that the frame asked for has no sizing border.
    window->setFixedSize(outer);
    const QMargins frame = frameExtents(window);
    window->setFixedSize(outer.shrunkBy(frame).expandedTo(QSize(1, 1)));
}

void moveFrameTo(QWidget *window, QPoint corner)
{
    placeFrame(window, corner, frameExtents(window));
}

void centreFrame(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QMargins frame = frameExtents(window);
    const QSize outer = window->size().grownBy(frame);
    placeFrame(window,
        QPoint(area.x() + (area.width() - outer.width()) / 2,
            area.y() + (area.height() - outer.height()) / 2),
        frame);
}

} // namespace talo::ui
