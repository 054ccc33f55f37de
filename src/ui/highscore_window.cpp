/*
 * Shows the ten best scores in a window of fixed size with a heading and a menu bar. Each showing
 * starts with a download: on success the whole window is built again from the entries in the score
 * list, on failure a message is shown and no window stays open. One owning pointer holds the
 * window, so replacing and closing both come down to resetting it. The menu items are tied to the
 * event queue by their ids.
 */
#include "ui/highscore_window.h"

#include "core/cp1252.h"
#include "core/identifiers.h"
#include "ui/event_queue.h"
#include "ui/window_base.h"
#include "ui/window_frame.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include <array>

namespace talo::ui
{
using namespace cp1252::literals;

namespace
{

const QColor kBlack(0, 0, 0);
const QColor kGrey(159, 159, 159);
const QColor kGold(233, 186, 0);
const QColor kWhite(255, 255, 255);
const QColor kBronze(195, 132, 100);

// The length comes from the row ids: a top too many does not compile, but a missing one would be 0
// and put its row on the heading. The rows are 30 apart, except for 35 after the third.
constexpr std::array<int, id::kHighscoreRows.size()> kRowTops{
    40, 70, 100, 135, 165, 195, 225, 255, 285, 315};

constexpr const char *kDownloadFailed =
    "Es gab einen Fehler beim anzeigen des Highscores, dies kann daran liegen das der Highscore "
    "Server gerade nicht erreichbar ist, versuche es doch später nocheinmal\n\nOder du bist "
    "gerade nich an einem Online Netzwerk angeschlossen\n\n\nTrotzdem viel spass bei Talo Zezez"_cp1252;

// The parent owns the label, so a caller may drop the returned pointer.
QLabel *makeRow(
    QWidget *parent, int id, QRect geometry, const QString &text, const QFont &font, QColor color)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectNameFor("control", id));
    // Names come from the server: something like "<b>" must appear as it is and not be taken for
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    label->setFont(font);
    // The font is taller than a row: what is lost is at the bottom, as with the heading.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, kBlack);
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Expects ranks counted from 1; a row index passed instead would give the gold to the second row.
QColor rowColor(int rank)
{
    switch (rank) {
    case 1:
        return kGold;
    case 2:
        return kWhite;
    case 3:
        return kBronze;
    default:
        return kGrey;
    }
}

// A name is one row: line breaks, tabs and other control characters from the server become
// blanks instead of starting a new line.
QString displayName(const std::string &bytes)
{
    QString name = fromCp1252(bytes);
    // Characters are replaced one for one, so a carriage return with a line feed leaves two
    // blanks.
    for (QChar &c : name) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator) {
            c = u' ';
        }
    }
    return name;
}

} // namespace

HighscoreWindow::HighscoreWindow(
    ScoreList &scores, Dialogs &dialogs, EventQueue &events, FontTable fonts)
    : scores_(scores)
    , dialogs_(dialogs)
    , events_(events)
    , fonts_(std::move(fonts))
{
}

// Defined here because the header only declares EventWindow, and the unique_ptr needs the complete
// type to delete it.
HighscoreWindow::~HighscoreWindow() = default;

QString HighscoreWindow::rowText(int rank, const ScoreEntry &entry)
{
    // "#1" gets four blanks and "#10" three, so the points start in the same column.
    const QString rankText = QStringLiteral("#%1").arg(rank).leftJustified(6, u' ');
    return rankText + QString::number(entry.points) + QStringLiteral("   ")
        + displayName(entry.name);
}

void HighscoreWindow::show()
{
    // The download has to come first: build() only reads what the list already holds.
    if (!scores_.download(1, 0)) {
        dialogs_.showMessage("Fehler", kDownloadFailed);
        close();
        return;
    }
    build();
}

void HighscoreWindow::build()
{
    window_.reset();
    auto window = std::make_unique<EventWindow>(events_, id::kHighscoreWindow);
    window->setWindowTitle(QStringLiteral("Talo Zezez Highscore"));

    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("content"));
    area->setAutoFillBackground(true);
    QPalette palette = area->palette();
    palette.setColor(QPalette::Window, kBlack);
    area->setPalette(palette);

    auto *heading = makeRow(area,
        id::kHighscoreHeading,
        QRect(0, 0, 200, 30),
        QStringLiteral("Talo Zezez Top 10 "),
        fonts_.highscore,
        kGrey);
    heading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto *bar = new QMenuBar;
    bar->setObjectName(objectNameFor("menu", id::kHighscoreMenu));
    QMenu *quit = bar->addMenu(QStringLiteral("Beenden"));
    addReportingItem(quit, events_, id::kMenuQuitGame, QStringLiteral("Spiel Beenden"));
    addReportingItem(quit, events_, id::kMenuCloseHighscore, QStringLiteral("Fenster schließen"));
    QMenu *list = bar->addMenu(QStringLiteral("Highscore"));
    addReportingItem(list, events_, id::kMenuHighscoreInfo, QStringLiteral("Info"));
    addReportingItem(
        list, events_, id::kMenuFullHighscore, QStringLiteral("Ganzen Highscore anzeigen"));
    window->setMenuWidget(bar);

    // Rows without an entry stay empty; the list may hold fewer than ten.
    const std::vector<ScoreEntry> &entries = scores_.entries();
    // Entries after the tenth are left out. With three entries, rows 4 to 10 still get their
    // labels and object names.
    for (std::size_t i = 0; i < id::kHighscoreRows.size(); ++i) {
        const int rank = static_cast<int>(i) + 1;
        const QString text = i < entries.size() ? rowText(rank, entries[i]) : QString();
        makeRow(area,
            id::kHighscoreRows[i],
            QRect(10, kRowTops[i], 200, 20),
            text,
            fonts_.highscore,
            rowColor(rank));
    }

    // From here on the window owns the area, and through it the heading and the rows.
    window->setCentralWidget(area);
    fixWindowSize(window.get(), QSize(188, 380));
    moveFrameTo(window.get(), QPoint(220, 0));
    window->show();
    window_ = std::move(window);
}

void HighscoreWindow::close()
{
    window_.reset();
}

// Null before the first successful show() and after close(). The next show() destroys the window
// behind an earlier pointer, so callers should ask again.
QMainWindow *HighscoreWindow::widget() const
{
    return window_.get();
}

} // namespace talo::ui
