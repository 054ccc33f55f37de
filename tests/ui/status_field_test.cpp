#include "ui/status_field.h"
#include "ui/status_field_test_helper.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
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

// What the window's backing store holds for `widget`, as the screen is given it.
QImage onScreen(const QWidget &widget)
{
    const QWidget *top = widget.window();
    const QPoint at = widget.mapTo(top, QPoint(0, 0));
    return top->screen()
        ->grabWindow(top->winId(), at.x(), at.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Records the paint work a widget asks of the event loop.
struct RepaintLog : QObject {
    QStringList seen;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest
            || event->type() == QEvent::UpdateLater || event->type() == QEvent::LayoutRequest)
            seen.append(QStringLiteral("%1 %2").arg(watched->objectName()).arg(event->type()));
        return false;
    }
};

// The status fields' counts from where this is made on.
class Counts
{
public:
    int facePaints() const { return StatusFieldTestHelper::facePaints() - facePaints_; }
    int directShows() const { return StatusFieldTestHelper::directShows() - directShows_; }

private:
    int facePaints_ = StatusFieldTestHelper::facePaints();
    int directShows_ = StatusFieldTestHelper::directShows();
};

void settle()
{
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
}

class StatusFieldTest : public ::testing::Test
{
protected:
    StatusFieldTest() { dressLikeAStatusField(*field); }

    Counts counts;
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
        const int before = counts.facePaints();
        const QImage drawn = field->grab().toImage();
        EXPECT_EQ(counts.facePaints(), before + 1) << text.toStdString();
        EXPECT_EQ(drawn, labelPicture(text, field->font())) << text.toStdString();
    }
}

// Until the first second is shown nothing is drawn ahead; a text nobody announced, and every
// text after a change of font, is laid out as usual and still looks right.
TEST_F(StatusFieldTest, UnannouncedTextsAndNewFontsFallBackToTheLabel)
{
    field->expect({QStringLiteral("Timer: 17")});
    (void)field->grab();
    EXPECT_EQ(counts.facePaints(), 0);

    field->showText(QStringLiteral("Timer: 17"));
    (void)field->grab();
    EXPECT_EQ(counts.facePaints(), 1);

    field->showText(QStringLiteral("Leben: 3"));
    EXPECT_EQ(field->grab().toImage(), labelPicture(QStringLiteral("Leben: 3"), field->font()));
    EXPECT_EQ(counts.facePaints(), 1);

    QFont bigger = field->font();
    bigger.setPointSize(bigger.pointSize() + 4);
    field->setFont(bigger);
    field->showText(QStringLiteral("Timer: 17"));
    EXPECT_EQ(field->grab().toImage(), labelPicture(QStringLiteral("Timer: 17"), bigger));
    EXPECT_EQ(counts.facePaints(), 1);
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
    EXPECT_EQ(counts.facePaints(), 1);

    const Counts widerCounts;
    auto *wider = new StatusField(QStringLiteral("Timer: 6"), &parent, &faces);
    dressLikeAStatusField(*wider);
    wider->setFixedSize(90, 19);
    wider->expect({QStringLiteral("Timer: 4")});
    wider->showText(QStringLiteral("Timer: 5"));
    const QImage drawn = wider->grab().toImage();
    EXPECT_EQ(widerCounts.facePaints(), 0);
    EXPECT_EQ(drawn.width(), 90);
    wider->showText(QStringLiteral("Timer: 4"));
    (void)wider->grab();
    EXPECT_EQ(widerCounts.facePaints(), 1);
}

// On a window in view a new second goes from its picture to the screen: no paint event, no
// update request for the loop, and the pixels are the label's own painting of the new text.
TEST(StatusFieldOnScreen, SecondsGoStraightFromThePictureToTheScreen)
{
    StatusFaces faces;
    QWidget top;
    top.setObjectName(QStringLiteral("top"));
    top.resize(200, 60);
    auto *field = new StatusField(QStringLiteral("Timer: 18"), &top, &faces);
    field->setObjectName(QStringLiteral("field"));
    dressLikeAStatusField(*field);
    field->move(30, 20);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    field->expect(
        {QStringLiteral("Timer: 16"), QStringLiteral("Timer: 9"), QStringLiteral("Timer: 1")});
    field->showText(QStringLiteral("Timer: 17"));
    settle();
    ASSERT_EQ(onScreen(*field), labelPicture(QStringLiteral("Timer: 17"), field->font()));

    RepaintLog log;
    top.installEventFilter(&log);
    field->installEventFilter(&log);
    for (const QString &text :
        {QStringLiteral("Timer: 16"), QStringLiteral("Timer: 9"), QStringLiteral("Timer: 1")}) {
        const int direct = StatusFieldTestHelper::directShows();
        field->showText(text);
        settle();
        EXPECT_EQ(field->text(), text);
        EXPECT_EQ(StatusFieldTestHelper::directShows(), direct + 1) << text.toStdString();
        EXPECT_EQ(log.seen, QStringList()) << text.toStdString();
        EXPECT_EQ(onScreen(*field), labelPicture(text, field->font())) << text.toStdString();
    }
}

// A field that is partly covered, or whose text has no picture, is painted the ordinary way,
// and the screen is right all the same.
TEST(StatusFieldOnScreen, CoveredOrUnannouncedTextsArePaintedAsUsual)
{
    const Counts counts;
    StatusFaces faces;
    QWidget top;
    top.resize(200, 60);
    auto *field = new StatusField(QStringLiteral("Timer: 18"), &top, &faces);
    dressLikeAStatusField(*field);
    field->move(30, 20);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    field->expect({QStringLiteral("Timer: 16"), QStringLiteral("Timer: 15")});
    field->showText(QStringLiteral("Timer: 17"));
    settle();

    field->showText(QStringLiteral("Leben: 4"));
    settle();
    EXPECT_EQ(counts.directShows(), 0);
    EXPECT_EQ(onScreen(*field), labelPicture(QStringLiteral("Leben: 4"), field->font()));

    auto *cover = new QWidget(&top);
    cover->setGeometry(field->x() + 70, field->y(), 40, 10);
    cover->setAutoFillBackground(true);
    cover->show();
    settle();
    const int painted = counts.facePaints();
    field->showText(QStringLiteral("Timer: 16"));
    settle();
    EXPECT_EQ(counts.directShows(), 0);
    EXPECT_EQ(counts.facePaints(), painted + 1);

    delete cover;
    settle();
    EXPECT_EQ(onScreen(*field), labelPicture(QStringLiteral("Timer: 16"), field->font()));
    field->showText(QStringLiteral("Timer: 15"));
    settle();
    EXPECT_EQ(counts.directShows(), 1);
    EXPECT_EQ(onScreen(*field), labelPicture(QStringLiteral("Timer: 15"), field->font()));
}

} // namespace
} // namespace talo::ui
