#include "ui/status_field.h"

#include "ui/status_field_test_helper.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talo::ui
{

namespace
{

int facePaintCount = 0;
int directShowCount = 0;

} // namespace

int StatusFieldTestHelper::facePaints()
{
    return facePaintCount;
}

int StatusFieldTestHelper::directShows()
{
    return directShowCount;
}

const QImage *StatusFaces::find(const QString &look, const QString &text) const
{
    if (look != look_)
        return nullptr;
    const auto it = faces_.constFind(text);
    return it == faces_.constEnd() ? nullptr : &it.value();
}

void StatusFaces::adopt(const QString &look)
{
    if (look == look_)
        return;
    faces_.clear();
    look_ = look;
}

void StatusFaces::store(const QString &text, const QImage &face)
{
    auto it = faces_.insert(text, face);
    if (format_ != QImage::Format_Invalid && face.format() != format_)
        it->convertTo(format_);
}

QLabel &StatusFaces::stamp()
{
    if (!stamp_) {
        // One label for every picture, living as long as the window: a label made per second
        // told assistive tools about its texts and was gone when they asked about it. With a
        // name of its own a label reports no new text.
        stamp_ = std::make_unique<QLabel>();
        stamp_->setAccessibleName(QStringLiteral("Timer"));
    }
    return *stamp_;
}

void StatusFaces::convertAll(QImage::Format format)
{
    format_ = format;
    for (QImage &face : faces_) {
        if (face.format() != format)
            face.convertTo(format);
    }
}

StatusField::StatusField(const QString &text, QWidget *parent, StatusFaces *faces)
    : QLabel(text, parent)
    , faces_(faces)
{
}

void StatusField::showText(const QString &text)
{
    if (text != this->text() && showFaceDirectly(text)) {
        // The screen shows the text already; the label only learns it, so that it reads,
        // repaints and reports to assistive tools as before, without asking for a repaint.
        setAttribute(Qt::WA_UpdatesDisabled, true);
        setText(text);
        setAttribute(Qt::WA_UpdatesDisabled, false);
        ++directShowCount;
    } else {
        setText(text);
    }
    if (!faces_ || expected_.isEmpty())
        return;
    const QString current = look();
    faces_->adopt(current);
    QLabel &stamp = faces_->stamp();
    for (const QString &expected : std::as_const(expected_)) {
        if (!faces_->has(expected))
            faces_->store(expected, drawFace(stamp, expected));
    }
    expected_.clear();
    look_ = current;
    lookSize_ = size();
}

void StatusField::paintEvent(QPaintEvent *event)
{
    if (faces_ && !look_.isEmpty() && size() == lookSize_) {
        if (const QImage *face = faces_->find(look_, text())) {
            QPainter painter(this);
            painter.drawImage(0, 0, *face);
            ++facePaintCount;
            return;
        }
    }
    QLabel::paintEvent(event);
}

void StatusField::changeEvent(QEvent *event)
{
    // A new font, palette or style makes the pictures wrong for this field.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::StyleChange || event->type() == QEvent::EnabledChange)
        look_.clear();
    QLabel::changeEvent(event);
}

QString StatusField::look() const
{
    QString look = QStringLiteral("%1x%2@%3 %4 %5 %6 %7 %8 %9")
                       .arg(width())
                       .arg(height())
                       .arg(devicePixelRatioF())
                       .arg(font().key(), style()->name())
                       .arg(frameStyle())
                       .arg(indent())
                       .arg(int(alignment()))
                       .arg(margin());
    const QPalette &colours = palette();
    for (const QPalette::ColorRole role : {backgroundRole(),
             foregroundRole(),
             QPalette::Light,
             QPalette::Midlight,
             QPalette::Mid,
             QPalette::Dark,
             QPalette::Shadow})
        look += QLatin1Char(' ') + QString::number(colours.color(role).rgba(), 16);
    return look;
}

QImage StatusField::drawFace(QLabel &stamp, const QString &text) const
{
    // A twin of this field that is never shown draws the picture, so it is the label's own
    // painting, pixel for pixel.
    stamp.setFont(font());
    // Every colour as this field resolves it, own or inherited: the twin has no parent, and
    // would otherwise fill what the field inherits from the desktop's palette.
    QPalette colours = palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            colours.setBrush(g, r, colours.brush(g, r));
        }
    }
    stamp.setPalette(colours);
    if (style() != QApplication::style())
        stamp.setStyle(style());
    stamp.setBackgroundRole(backgroundRole());
    stamp.setForegroundRole(foregroundRole());
    stamp.setAutoFillBackground(autoFillBackground());
    stamp.setTextFormat(textFormat());
    stamp.setFrameStyle(frameStyle());
    stamp.setLineWidth(lineWidth());
    stamp.setMidLineWidth(midLineWidth());
    stamp.setIndent(indent());
    stamp.setMargin(margin());
    stamp.setAlignment(alignment());
    stamp.setWordWrap(wordWrap());
    stamp.setContentsMargins(contentsMargins());
    stamp.setLayoutDirection(layoutDirection());
    stamp.setEnabled(isEnabled());
    stamp.resize(size());
    stamp.setText(text);
    const qreal ratio = devicePixelRatioF();
    QImage face(size() * ratio, QImage::Format_RGB32);
    face.setDevicePixelRatio(ratio);
    face.fill(palette().color(backgroundRole()));
    stamp.render(&face);
    return face;
}

bool StatusField::showFaceDirectly(const QString &text)
{
    // A countdown second changes these pixels and nothing else. Through update() it would
    // cost a posted event, a wake-up of the event loop and a pass of the repaint manager with
    // a painter on the whole backing store; the picture goes there and to the screen directly.
    if (!faces_ || look_.isEmpty() || size() != lookSize_ || !isVisible() || !updatesEnabled())
        return false;
    const QImage *face = faces_->find(look_, text);
    QWidget *top = window();
    QWindow *handle = top->windowHandle();
    QBackingStore *store = top->backingStore();
    if (!face || !handle || !handle->isExposed() || !store)
        return false;
    // Only while the whole field is in view: whatever covers part of it is left to the
    // repaint manager, which knows how to paint around it.
    if (visibleRegion() != QRegion(rect()))
        return false;
    // The frame stays as it is; only what lies inside it changes from second to second.
    const QRect inside = contentsRect();
    const QRect area(mapTo(top, inside.topLeft()), inside.size());
    if (!QRect(QPoint(0, 0), store->size()).contains(area))
        return false;

    QPaintDevice *device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return false;
    const auto *image = static_cast<const QImage *>(device);
    const qreal ratio = image->devicePixelRatio();
    const QRect pixels(area.topLeft() * ratio, area.size() * ratio);
    const QPoint from = inside.topLeft() * ratio;
    if (!qFuzzyCompare(ratio, face->devicePixelRatio()) || !image->rect().contains(pixels)
        || !face->rect().contains(QRect(from, pixels.size())))
        return false;
    if (face->format() != image->format()) {
        faces_->convertAll(image->format());
        face = faces_->find(look_, text);
    }
    const int depth = image->depth();
    if (face->format() != image->format() || depth % 8 != 0)
        return false;

    // Only the columns that change go to the screen: the digits, not the "Timer: " before them.
    const std::size_t bytes = std::size_t(depth / 8);
    const auto pixelAt = [bytes](auto *row, int x) {
        return row + std::size_t(x) * bytes;
    };
    const auto differs = [bytes](const uchar *a, const uchar *b) {
        if (bytes == 4) {
            quint32 x;
            quint32 y;
            std::memcpy(&x, a, 4);
            std::memcpy(&y, b, 4);
            return x != y;
        }
        return std::memcmp(a, b, bytes) != 0;
    };
    int first = pixels.width();
    int last = -1;
    for (int row = 0; row < pixels.height(); ++row) {
        const uchar *now = pixelAt(image->constScanLine(pixels.y() + row), pixels.x());
        const uchar *next = pixelAt(face->constScanLine(from.y() + row), from.x());
        if (std::memcmp(now, next, std::size_t(pixels.width()) * bytes) == 0)
            continue;
        for (int x = 0; x < first; ++x) {
            if (differs(pixelAt(now, x), pixelAt(next, x))) {
                first = x;
                break;
            }
        }
        for (int x = pixels.width() - 1; x > last; --x) {
            if (differs(pixelAt(now, x), pixelAt(next, x))) {
                last = x;
                break;
            }
        }
    }
    if (last < first)
        return true; // the screen shows this picture already
    const int left = int(std::floor(first / ratio));
    const int right = std::min(area.width(), int(std::ceil((last + 1) / ratio)));
    const QRect changed(area.x() + left, area.y(), right - left, area.height());

    store->beginPaint(changed);
    // Writing into a shared image would detach the backing store from its own pixels, and a
    // resize on the way in leaves another image than the one compared.
    QPaintDevice *target = store->paintDevice();
    const bool same = target == device && image->isDetached() && image->rect().contains(pixels);
    if (same) {
        auto *pixelsOut = static_cast<QImage *>(target);
        const int begin = int(left * ratio);
        const int end = std::min(pixels.width(), int(std::ceil(right * ratio)));
        const std::size_t length = std::size_t(end - begin) * bytes;
        for (int row = 0; row < pixels.height(); ++row)
            std::memcpy(pixelAt(pixelsOut->scanLine(pixels.y() + row), pixels.x() + begin),
                pixelAt(face->constScanLine(from.y() + row), from.x() + begin),
                length);
    }
    store->endPaint();
    if (!same)
        return false;
    store->flush(changed, handle);
    return true;
}

} // namespace talo::ui
