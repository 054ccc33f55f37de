/*
 * Builds and keeps the small fixed-size windows that describe a level, at most one per window
 * number. Opening looks up the level and its page, lays out the text and two buttons at fixed
 * coordinates, and stores the shown window in a map that owns it. The buttons change nothing here:
 * a click posts its control id to the event queue, and the window stays until close() is called or
 * its number is opened again.
 */
#include "ui/info_windows.h"

#include "core/levels.h"
#include "ui/event_queue.h"
#include "ui/level_pages.h"
#include "ui/window_base.h"
#include "ui/window_frame.h"

#include <QLabel>
#include <QPushButton>
#include <QShortcut>

#include <array>

namespace talo::ui
{

namespace
{

// The click handler holds the queue by reference, so the queue must outlive the button; with the
// button as context, the connection ends when the button is destroyed.
QPushButton *makeButton(
    EventQueue &events, int id, const QString &text, QRect geometry, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectNameFor("control", id));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [&events, id] {
        events.post({EventKind::Control, id});
    });
    return button;
}

} // namespace

InfoWindowSet::InfoWindowSet(EventQueue &events, FontTable fonts)
    : events_(events)
    , fonts_(std::move(fonts))
{
}

// Defined here because deleting the map's windows needs the complete EventWindow, which the header
// only declares.
InfoWindowSet::~InfoWindowSet() = default;

void InfoWindowSet::open(int window)
{
    const Level *level = findLevelByInfoWindow(window);
    const LevelPage *page = level ? findLevelPage(level->key) : nullptr;
    if (!page)
        return;
    // Comes after the lookup, so an unknown number changes nothing; a window already open under
    // this number is destroyed and built anew.
    windows_.erase(window);

    auto frame = std::make_unique<EventWindow>(events_, window);
    frame->setWindowTitle(QString::fromUtf16(page->title));
    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("content"));

    // Creation order is the Tab order: "Starten" before "Doch nicht"; the lines take no focus.
    makeButton(events_,
        level->infoWindow.startButton,
        QStringLiteral("Starten"),
        QRect(page->startX, 60, 70, 20),
        area);
    const Profile &profile = level->profile;
    const std::array<QString, kInfoWindowLines> lines{
        QString::fromUtf16(page->pointsLineStart)
            + QStringLiteral(" %1 Punkte. ").arg(profile.pointsPerRightAnswer),
        QString::fromUtf16(page->operatorsLine),
        QStringLiteral("Der Timer ist bei %1 Sekunden. ").arg(profile.countdownSeconds),
        QStringLiteral("Und man hat %1 Leben").arg(profile.lives),
    };
    const std::array<int, kInfoWindowLines> widths{410, page->secondLineWidth, 210, 150};
    for (int i = 0; i < kInfoWindowLines; ++i) {
        const auto n = static_cast<std::size_t>(i);
        auto *line = new QLabel(lines[n], area);
        line->setObjectName(objectNameFor("control", level->infoWindow.firstLine + i));
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Rows are 20 high, so the fourth, i = 3, sits at y 60 beside the buttons; a startX below
        // its width of 150 would make it overlap "Starten".
        line->setGeometry(0, 20 * i, widths[n], 20);
        line->setFont(fonts_.infoText);
    }
    QPushButton *cancel = makeButton(events_,
        level->infoWindow.cancelButton,
        QStringLiteral("Doch nicht"),
        QRect(page->cancelX, 60, 80, 20),
        area);
    // Escape closes the window the way "Doch nicht" does, as in any dialog.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), frame.get());
    QObject::connect(escape, &QShortcut::activated, cancel, &QPushButton::click);

    frame->setCentralWidget(area);
    fixWindowSize(frame.get(), QSize(404, 80));
    moveFrameTo(frame.get(), QPoint(216, 149));
    frame->show();
    // As in the game window, no control has the focus at first: the window holds it, so a
    // stray Space does not press "Starten", and the first Tab reaches it.
    frame->setFocus(Qt::OtherFocusReason);
    // The controls belong to the frame through their Qt parents, so erasing this entry later
    // deletes them too.
    windows_[window] = std::move(frame);
}

void InfoWindowSet::close(int window)
{
    windows_.erase(window);
}

// The map keeps ownership: the pointer dangles once this number is closed or opened again.
QMainWindow *InfoWindowSet::widget(int window) const
{
    const auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second.get();
}

} // namespace talo::ui
