#include "ui/window_frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#ifdef TALO_HAVE_XCB
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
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

// The names the frame questions use, looked up once per process (one connection) and all in
// one round trip.
struct FrameAtoms {
    xcb_atom_t extents;
    xcb_atom_t request;
    xcb_atom_t check;
    xcb_atom_t supported;
};

const FrameAtoms &frameAtoms(xcb_connection_t *c)
{
    static const FrameAtoms atoms = [c] {
        const std::array<const char *, 4> names{"_NET_FRAME_EXTENTS",
            "_NET_REQUEST_FRAME_EXTENTS",
            "_NET_SUPPORTING_WM_CHECK",
            "_NET_SUPPORTED"};
        std::array<xcb_intern_atom_cookie_t, 4> cookies{};
        for (std::size_t i = 0; i < names.size(); ++i)
            cookies[i] =
                xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
        std::array<xcb_atom_t, 4> found{};
        for (std::size_t i = 0; i < names.size(); ++i) {
            const Reply<xcb_intern_atom_reply_t> reply(
                xcb_intern_atom_reply(c, cookies[i], nullptr), &std::free);
            found[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
        return FrameAtoms{found[0], found[1], found[2], found[3]};
    }();
    return atoms;
}

// A property of 32-bit values, asked for now and read later, so that several questions share
// one round trip to the server.
class PropertyQuestion
{
public:
    PropertyQuestion(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
        : c_(c)
        , type_(type)
        , cookie_(xcb_get_property(c, 0, window, property, type, 0, 1024))
    {
    }
    PropertyQuestion(const PropertyQuestion &) = delete;
    PropertyQuestion &operator=(const PropertyQuestion &) = delete;

    // Nothing when the window or the property is missing.
    std::optional<std::vector<uint32_t>> answer()
    {
        xcb_generic_error_t *error = nullptr;
        const Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c_, cookie_, &error), &std::free);
        std::free(error);
        if (!reply || reply->format != 32 || reply->type != type_)
            return std::nullopt;
        const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        return std::vector<uint32_t>(
            values, values + xcb_get_property_value_length(reply.get()) / 4);
    }

private:
    xcb_connection_t *c_;
    xcb_atom_t type_;
    xcb_get_property_cookie_t cookie_;
};

std::optional<QMargins> extentsFrom(const std::optional<std::vector<uint32_t>> &values)
{
    if (!values || values->size() != 4)
        return std::nullopt;
    // left, right, top, bottom
    return QMargins(static_cast<int>((*values)[0]),
        static_cast<int>((*values)[2]),
        static_cast<int>((*values)[1]),
        static_cast<int>((*values)[3]));
}

std::optional<QMargins> readExtents(xcb_connection_t *c, xcb_window_t window)
{
    return extentsFrom(
        PropertyQuestion(c, window, frameAtoms(c).extents, XCB_ATOM_CARDINAL).answer());
}

// A running window manager names a live check window on the root (`onRoot`, already read),
// and lists what it offers.
bool managerOffers(xcb_connection_t *c,
    xcb_window_t root,
    const std::optional<std::vector<uint32_t>> &onRoot,
    xcb_atom_t feature)
{
    if (!onRoot || onRoot->empty())
        return false;
    const FrameAtoms &atoms = frameAtoms(c);
    PropertyQuestion childCheck(c, onRoot->front(), atoms.check, XCB_ATOM_WINDOW);
    PropertyQuestion offered(c, root, atoms.supported, XCB_ATOM_ATOM);
    const auto onChild = childCheck.answer();
    const auto supported = offered.answer();
    if (!onChild || onChild->empty() || onChild->front() != onRoot->front())
        return false;
    return supported
        && std::find(supported->begin(), supported->end(), feature) != supported->end();
}

QMargins x11FrameExtents(xcb_connection_t *c, xcb_window_t window)
{
    const FrameAtoms &atoms = frameAtoms(c);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The window's frame and whether a manager runs at all, in one round trip.
    PropertyQuestion frame(c, window, atoms.extents, XCB_ATOM_CARDINAL);
    PropertyQuestion manager(c, root, atoms.check, XCB_ATOM_WINDOW);
    const auto known = extentsFrom(frame.answer());
    const auto onRoot = manager.answer();
    if (known)
        return *known;
    if (!managerOffers(c, root, onRoot, atoms.request))
        return {};
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atoms.request;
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
        if (const auto answered = readExtents(c, window))
            return *answered;
    }
    return {};
}

// X11 measures the frame in device pixels, Qt's geometry counts logical ones: at a scale
// factor of 2 a 20-pixel title bar is 10 of Qt's. A width that does not divide evenly (a
// 1-pixel border) cannot be placed to the device pixel; left and top round up, so the frame
// never starts before its corner, and right and bottom take what makes each total exact, so
// the outer size stays the layout's wherever the totals allow.
QMargins logicalExtents(QMargins device, qreal ratio)
{
    if (ratio <= 0 || qFuzzyCompare(ratio, 1.0))
        return device;
    const auto up = [ratio](int pixels) {
        return static_cast<int>(std::ceil(pixels / ratio - 1e-6));
    };
    const int left = up(device.left());
    const int top = up(device.top());
    return QMargins(left,
        top,
        std::max(0, up(device.left() + device.right()) - left),
        std::max(0, up(device.top() + device.bottom()) - top));
}

// Where a frame goes: at a corner, or in the middle of the screen.
struct FramePlace {
    QPoint corner; // logical; unused when centred
    bool centred = false;
};

// At a scale factor Qt can only put the client at whole logical pixels, so a frame border of
// an odd number of device pixels would leave the frame one device pixel off its corner. The
// client goes to its device position directly: the corner scaled plus the frame as measured.
// False where Qt's own position is the device position already (no scale factor, no X11).
bool placeClientInDevicePixels(QWidget *window, FramePlace place)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    const QWindow *handle = window->windowHandle();
    const QScreen *screen = window->screen();
    if (!c || !handle || !screen)
        return false;
    const qreal ratio = handle->devicePixelRatio();
    if (ratio <= 0 || qFuzzyCompare(ratio, 1.0))
        return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const QMargins device = x11FrameExtents(c, id);
    // Qt keeps a screen's origin in device pixels and scales what lies inside it.
    const QRect area = screen->geometry();
    const QPoint origin = area.topLeft();
    QPoint corner;
    if (place.centred) {
        const QSize outer = (QSizeF(window->size()) * ratio).toSize().grownBy(device);
        const QSize room = (QSizeF(area.size()) * ratio).toSize();
        corner = origin
            + QPoint((room.width() - outer.width()) / 2, (room.height() - outer.height()) / 2);
    } else {
        corner = origin + (QPointF(place.corner - origin) * ratio).toPoint();
    }
    const std::array<int32_t, 2> at{corner.x() + device.left(), corner.y() + device.top()};
    xcb_configure_window(c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at.data());
    xcb_flush(c);
    return true;
}

// Showing a window hands Qt's own whole-pixel position to the display once more, right after
// the show event: the device position follows it.
class PlaceAfterShow final : public QObject
{
public:
    PlaceAfterShow(QWidget *window, FramePlace place)
        : QObject(window)
        , place_(place)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *window = static_cast<QWidget *>(watched);
            QTimer::singleShot(0, window, [window, place = place_] {
                placeClientInDevicePixels(window, place);
            });
            deleteLater();
        }
        return false;
    }

private:
    FramePlace place_;
};

#endif

void placeFrame(QWidget *window, QPoint corner, QMargins frame, bool centred = false)
{
    // Client geometry, so the position means the same before and after the first show.
    window->setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), window->size()));
#ifdef TALO_HAVE_XCB
    const FramePlace place{corner, centred};
    if (placeClientInDevicePixels(window, place) && !window->isVisible())
        new PlaceAfterShow(window, place);
#else
    Q_UNUSED(centred);
#endif
}

} // namespace

QMargins frameExtents(QWidget *window)
{
#ifdef TALO_HAVE_XCB
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t *c = x11->connection()) {
            const QMargins device = x11FrameExtents(c, static_cast<xcb_window_t>(window->winId()));
            const QWindow *handle = window->windowHandle();
            return logicalExtents(
                device, handle ? handle->devicePixelRatio() : window->devicePixelRatioF());
        }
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
        frame,
        true);
}

void sendToDisplay()
{
#ifdef TALO_HAVE_XCB
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t *c = x11->connection())
            xcb_flush(c);
    }
#endif
}

} // namespace talo::ui
