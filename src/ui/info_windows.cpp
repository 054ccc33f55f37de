#include "ui/info_windows.h"

#include "core/identifiers.h"
#include "ui/event_queue.h"
#include "ui/window_base.h"
#include "ui/window_frame.h"

#include <QLabel>
#include <QPushButton>

#include <array>

namespace talo::ui
{

namespace
{

struct InfoPage {
    int window;
    const char16_t *title;
    int startId;
    int startX;
    int firstLineId;
    int secondLineWidth;
    int cancelId;
    int cancelX;
    std::array<const char16_t *, 4> lines;
};

// The blanks at the ends and the doubled ones after "*" and "/" are part of the texts.
constexpr std::array<InfoPage, 4> kPages{{
    {id::kInfoEasy,
        u"Talo Zezez auf Einfach Information",
        id::kStartEasy,
        150,
        56,
        290,
        id::kCancelEasy,
        230,
        {u"Auf einfach bekommst du pro richtige Aufgabe 5 Punkte. ",
            u"Und es kommen nur + und - Aufgaben dran.",
            u"Der Timer ist bei 20 Sekunden. ",
            u"Und man hat 10 Leben"}},
    {id::kInfoMedium,
        u"Talo Zezez auf Normal Information",
        id::kStartMedium,
        150,
        50,
        300,
        id::kCancelMedium,
        230,
        {u"Auf Normal bekommst du pro richtige Aufgabe 10 Punkte. ",
            u"Und es kommen nur +, - und * Aufgaben dran.",
            u"Der Timer ist bei 18 Sekunden. ",
            u"Und man hat 8 Leben"}},
    {id::kInfoHard,
        u"Talo Zezez auf Schwer Information",
        id::kStartHard,
        150,
        68,
        300,
        id::kCancelHard,
        230,
        {u"Auf Schwer bekommst du pro richtige Aufgabe 15 Punkte. ",
            u"Und es kommen + - *  und /  Aufgaben dran.",
            u"Der Timer ist bei 15 Sekunden. ",
            u"Und man hat 6 Leben"}},
    {id::kInfoInsane,
        u"Talo Zezez aur Unglaublich Information",
        id::kStartInsane,
        240,
        62,
        300,
        id::kCancelInsane,
        320,
        {u"Auf Unglaublich bekommst du pro richtige Aufgabe 20 Punkte. ",
            u"Und es kommen + - *  und /  Aufgaben dran.",
            u"Der Timer ist bei 12 Sekunden. ",
            u"Und man hat 4 Leben"}},
}};

const InfoPage *findPage(int window)
{
    for (const InfoPage &page : kPages) {
        if (page.window == window)
            return &page;
    }
    return nullptr;
}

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

InfoWindowSet::~InfoWindowSet() = default;

void InfoWindowSet::open(int window)
{
    const InfoPage *page = findPage(window);
    if (!page)
        return;
    windows_.erase(window);

    auto frame = std::make_unique<EventWindow>(events_, window);
    frame->setWindowTitle(QString::fromUtf16(page->title));
    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("content"));

    // Creation order is the Tab order: "Starten" before "Doch nicht"; the lines take no focus.
    makeButton(
        events_, page->startId, QStringLiteral("Starten"), QRect(page->startX, 60, 70, 20), area);
    const std::array<int, 4> widths{410, page->secondLineWidth, 210, 150};
    for (int i = 0; i < 4; ++i) {
        const auto n = static_cast<std::size_t>(i);
        auto *line = new QLabel(QString::fromUtf16(page->lines[n]), area);
        line->setObjectName(objectNameFor("control", page->firstLineId + i));
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->setGeometry(0, 20 * i, widths[n], 20);
        line->setFont(fonts_.infoText);
    }
    makeButton(events_,
        page->cancelId,
        QStringLiteral("Doch nicht"),
        QRect(page->cancelX, 60, 80, 20),
        area);

    frame->setCentralWidget(area);
    fixWindowSize(frame.get(), QSize(404, 80));
    moveFrameTo(frame.get(), QPoint(216, 149));
    frame->show();
    windows_[window] = std::move(frame);
}

void InfoWindowSet::close(int window)
{
    windows_.erase(window);
}

QMainWindow *InfoWindowSet::widget(int window) const
{
    const auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second.get();
}

} // namespace talo::ui
