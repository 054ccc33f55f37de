#include "ui/status_field.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

namespace talo::ui
{
namespace
{

// The status fields of the game window: sunken panel, indented, fixed size, opaque.
template <typename Label>
void dressLikeAStatusField(Label &label)
{
    label.setTextFormat(Qt::PlainText);
    label.setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label.setIndent(2);
    label.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label.setFixedSize(80, 19);
    label.setAutoFillBackground(true);
}

QImage labelPicture(const QString &text, const QFont &font)
{
    QWidget parent;
    QLabel label(text, &parent);
    dressLikeAStatusField(label);
    label.setFont(font);
    return label.grab().toImage();
}

class StatusFieldTest : public ::testing::Test
{
protected:
    StatusFieldTest() { dressLikeAStatusField(*field); }

    StatusFaces faces;
    QWidget parent;
    StatusField *field = new StatusField(QStringLiteral("Timer: 18"), &parent, &faces);
};

// A second drawn from a finished picture looks exactly as the label would have drawn it.
TEST_F(StatusFieldTest, PicturesMatchTheLabelsOwnPainting)
{
    field->expect({QStringLiteral("Timer: 17"),
        QStringLiteral("Timer: 10"),
        QStringLiteral("Timer: 1"),
        QStringLiteral("Timer: 0")});
    field->showText(QStringLiteral("Timer: 17"));
    for (const QString &text : {QStringLiteral("Timer: 17"),
             QStringLiteral("Timer: 10"),
             QStringLiteral("Timer: 1"),
             QStringLiteral("Timer: 0")}) {
        field->showText(text);
        const int before = field->facePaints();
        const QImage drawn = field->grab().toImage();
        EXPECT_EQ(field->facePaints(), before + 1) << text.toStdString();
        EXPECT_EQ(drawn, labelPicture(text, field->font())) << text.toStdString();
    }
}

// Until the first second is shown nothing is drawn ahead; a text nobody announced, and every
// text after a change of font, is laid out as usual and still looks right.
TEST_F(StatusFieldTest, UnannouncedTextsAndNewFontsFallBackToTheLabel)
{
    field->expect({QStringLiteral("Timer: 17")});
    (void)field->grab();
    EXPECT_EQ(field->facePaints(), 0);

    field->showText(QStringLiteral("Timer: 17"));
    (void)field->grab();
    EXPECT_EQ(field->facePaints(), 1);

    field->showText(QStringLiteral("Leben: 3"));
    EXPECT_EQ(field->grab().toImage(), labelPicture(QStringLiteral("Leben: 3"), field->font()));
    EXPECT_EQ(field->facePaints(), 1);

    QFont bigger = field->font();
    bigger.setPointSize(bigger.pointSize() + 4);
    field->setFont(bigger);
    field->showText(QStringLiteral("Timer: 17"));
    EXPECT_EQ(field->grab().toImage(), labelPicture(QStringLiteral("Timer: 17"), bigger));
    EXPECT_EQ(field->facePaints(), 1);
}

// The next build's field finds the pictures of the previous one, and a field that looks
// different throws them away rather than showing them.
TEST_F(StatusFieldTest, PicturesOutliveTheFieldWhileTheLookStays)
{
    field->expect({QStringLiteral("Timer: 5")});
    field->showText(QStringLiteral("Timer: 6"));
    delete field;

    auto *next = new StatusField(QStringLiteral("Timer: 6"), &parent, &faces);
    dressLikeAStatusField(*next);
    next->expect({QStringLiteral("Timer: 4")});
    next->showText(QStringLiteral("Timer: 5"));
    (void)next->grab();
    EXPECT_EQ(next->facePaints(), 1);

    auto *wider = new StatusField(QStringLiteral("Timer: 6"), &parent, &faces);
    dressLikeAStatusField(*wider);
    wider->setFixedSize(90, 19);
    wider->expect({QStringLiteral("Timer: 4")});
    wider->showText(QStringLiteral("Timer: 5"));
    const QImage drawn = wider->grab().toImage();
    EXPECT_EQ(wider->facePaints(), 0);
    EXPECT_EQ(drawn.width(), 90);
    wider->showText(QStringLiteral("Timer: 4"));
    (void)wider->grab();
    EXPECT_EQ(wider->facePaints(), 1);
}

} // namespace
} // namespace talo::ui
