#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/event_queue.h"
#include "ui/game_window.h"
#include "ui/highscore_window.h"
#include "ui/info_windows.h"
#include "ui_test_support.h"

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <gtest/gtest.h>

namespace talo::ui
{
namespace
{

using test::child;

// Room for text on one line inside a control, in pixels, by the control's own style.
int roomFor(const QWidget *w)
{
    if (const auto *field = qobject_cast<const QLineEdit *>(w)) {
        QStyleOptionFrame opt;
        opt.initFrom(field);
        opt.rect = field->rect();
        opt.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, field);
        const QRect contents =
            field->style()->subElementRect(QStyle::SE_LineEditContents, &opt, field);
        // A line edit keeps 2 pixels on each side and scrolls once text and caret need more.
        return contents.width() - 2 * 2 - 1;
    }
    if (const auto *button = qobject_cast<const QPushButton *>(w)) {
        const QStyle *style = button->style();
        return button->width() - style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button)
            - 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    }
    const auto *label = qobject_cast<const QLabel *>(w);
    return label->contentsRect().width() - std::max(label->indent(), 0);
}

struct Fit {
    const char *where;
    const QWidget *control;
    QString text;
};

void expectWhole(const std::vector<Fit> &fits)
{
    for (const Fit &f : fits) {
        ASSERT_NE(f.control, nullptr) << f.where;
        const QFontMetrics metrics(f.control->font());
        EXPECT_LE(metrics.horizontalAdvance(f.text), roomFor(f.control))
            << f.where << ": \"" << f.text.toStdString() << "\"";
        EXPECT_LE(metrics.height(), f.control->height()) << f.where;
    }
}

// The pixel layout was drawn for a classic 8-point interface face; the one chosen must be
// there, or fontconfig quietly falls back to a much wider face.
TEST(TextFit, InterfaceFontIsInstalled)
{
    const QFont font = QApplication::font();
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(font.pointSize(), 8);
}

TEST(TextFit, GameWindowTextsAreWhole)
{
    EventQueue events;
    GameWindow view(events);
    GameWindowContent content;
    content.taskNumber = 1;
    content.taskText = "999*999";
    content.slots = {-12345, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    content.points = 1234;
    content.lives = 10;
    content.countdownSeconds = 20;
    content.difficultyKey = "easy";
    content.soundSetting = "an";
    view.build(content);
    const QMainWindow *w = view.widget();

    expectWhole({
        {"label 40", child(w, "control40"), QStringLiteral("Aktuelle Aufgabe")},
        {"label 41", child(w, "control41"), QStringLiteral("Letzte Aufgabe")},
        {"field 23", child(w, "control23"), QStringLiteral("999*999")},
        {"field 39", child(w, "control39"), QStringLiteral("Verfügbar ab Aufgabe3")},
        {"field 39", child(w, "control39"), QStringLiteral("999 * 999 = 998001")},
        {"button 24", child(w, "control24"), QStringLiteral("-12345")},
        {"points field", child(w, "statusfield0"), QStringLiteral("Punkte: 1234")},
        {"timer field", child(w, "statusfield1"), QStringLiteral("Timer: 20")},
        {"lives field", child(w, "statusfield2"), QStringLiteral("Leben: 10")},
    });
    content.points = 0;
    view.build(content);
    expectWhole({{"points field", child(w, "statusfield0"), QStringLiteral("Punkte: 0")}});

    // Both menu titles fit in one row of the 250-pixel bar.
    const auto *bar = qobject_cast<const QMenuBar *>(w->menuWidget());
    ASSERT_NE(bar, nullptr);
    const QList<QAction *> titles = bar->actions();
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(bar->actionGeometry(titles[1]).top(), bar->actionGeometry(titles[0]).top());
    EXPECT_LE(bar->actionGeometry(titles[1]).right(), bar->width());

    // Cut by the window edge on purpose: the lives field runs past the right edge.
    const QWidget *lives = child(w, "statusfield2");
    EXPECT_GT(lives->mapTo(w, QPoint(lives->width(), 0)).x(), w->width());
}

TEST(TextFit, InfoWindowButtonsAndPromptAreWhole)
{
    EventQueue events;
    InfoWindowSet infos(events, createFontTable());
    infos.open(8);
    const QMainWindow *info = infos.widget(8);
    TextPrompt prompt(QStringLiteral("Name"),
        QStringLiteral("Gib dann bitte deinen Namen ein wie du ihn willst"),
        QString());
    expectWhole({
        {"Starten", child(info, "control61"), QStringLiteral("Starten")},
        {"Doch nicht", child(info, "control66"), QStringLiteral("Doch nicht")},
        {"prompt message",
            child(&prompt, "promptMessage"),
            QStringLiteral("Gib dann bitte deinen Namen ein wie du ihn willst")},
        {"prompt message",
            child(&prompt, "promptMessage"),
            QStringLiteral("Bitte gib deinen neuen Namen ein")},
    });

    // The first text line is 410 pixels wide in a 404-pixel window: its end is cut.
    const QWidget *first = child(info, "control62");
    EXPECT_GT(first->mapTo(info, QPoint(first->width(), 0)).x(), info->width());
}

} // namespace
} // namespace talo::ui
