#pragma once
// A status-bar field that shows the texts it was told to expect from finished pictures, so a
// new countdown second costs a copy of pixels instead of a text layout. Internal to the ui layer.

#include <QHash>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QStringList>

#include <memory>

namespace talo::ui
{

// Pictures of a field per text, kept across the fields of successive builds while they look
// alike (same size, font, colours and style).
class StatusFaces
{
public:
    const QImage *find(const QString &look, const QString &text) const;
    // Forgets every picture when the look changed.
    void adopt(const QString &look);
    void store(const QString &text, const QImage &face);
    bool has(const QString &text) const { return faces_.contains(text); }
    // Once, at the first copy to the screen: the pixels in the screen's own format.
    void convertAll(QImage::Format format);
    // The label that draws the pictures, never shown.
    QLabel &stamp();

private:
    std::unique_ptr<QLabel> stamp_;
    QString look_;
    QHash<QString, QImage> faces_;
    QImage::Format format_ = QImage::Format_Invalid;
};

class StatusField final : public QLabel
{
public:
    StatusField(const QString &text, QWidget *parent, StatusFaces *faces = nullptr);

    // The texts the field will show; their pictures are drawn at the next showText, while
    // the drawing code is warm anyway, and not on the way to the window's first appearance.
    void expect(QStringList texts) { expected_ = std::move(texts); }
    void showText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString look() const;
    QImage drawFace(QLabel &stamp, const QString &text) const;
    bool showFaceDirectly(const QString &text);

    StatusFaces *faces_;
    QStringList expected_;
    QString look_; // empty while the field's look has no pictures
    QSize lookSize_;
};

} // namespace talo::ui
