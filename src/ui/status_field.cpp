#include "ui/status_field.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace talo::ui
{

const QPixmap *StatusFaces::find(const QString &look, const QString &text) const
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

StatusField::StatusField(const QString &text, QWidget *parent, StatusFaces *faces)
    : QLabel(text, parent)
    , faces_(faces)
{
}

void StatusField::showText(const QString &text)
{
    setText(text);
    if (!faces_ || expected_.isEmpty())
        return;
    const QString current = look();
    faces_->adopt(current);
    QLabel stamp;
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
        if (const QPixmap *face = faces_->find(look_, text())) {
            QPainter painter(this);
            painter.drawPixmap(0, 0, *face);
            ++facePaints_;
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

QPixmap StatusField::drawFace(QLabel &stamp, const QString &text) const
{
    // A twin of this field that is never shown draws the picture, so it is the label's own
    // painting, pixel for pixel.
    stamp.setFont(font());
    stamp.setPalette(palette());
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
    QPixmap face(size() * ratio);
    face.setDevicePixelRatio(ratio);
    face.fill(palette().color(backgroundRole()));
    stamp.render(&face);
    return face;
}

} // namespace talo::ui
