#include "ui/game_window.h"

#include "core/identifiers.h"
#include "core/levels.h"
#include "core/settings_keys.h"
#include "ui/event_queue.h"
#include "ui/game_colours.h"
#include "ui/icons.h"
#include "ui/level_pages.h"
#include "ui/spoken_words.h"
#include "ui/status_field.h"
#include "ui/window_base.h"
#include "ui/window_frame.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace talo::ui
{

namespace
{

constexpr QSize kContentSize(250, 303);
// The fields sit this far below the bar's top edge, as on a classic status bar.
constexpr int kStatusFieldTop = 2;

// Top-left corners of buttons 24 to 38: the grid leaves reading order from the third row on.
constexpr std::array<QPoint, kSlotCount> kButtonCorners{{
    {10, 60},
    {90, 60},
    {170, 60},
    {10, 100},
    {90, 100},
    {170, 100},
    {10, 140},
    {10, 180},
    {90, 140},
    {170, 140},
    {10, 220},
    {90, 180},
    {90, 220},
    {170, 180},
    {170, 220},
}};

// The read-only fields report focus changes and replaced texts, as edit controls do.
class ReportingField final : public QLineEdit
{
public:
    ReportingField(EventQueue &events, int id, QWidget *parent)
        : QLineEdit(parent)
        , events_(events)
        , id_(id)
    {
    }

    void replaceText(const QString &text)
    {
        setText(text);
        setCursorPosition(0);
        events_.post({EventKind::Control, id_});
    }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QLineEdit::focusInEvent(event);
        events_.post({EventKind::Control, id_});
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QLineEdit::focusOutEvent(event);
        events_.post({EventKind::Control, id_});
    }

private:
    EventQueue &events_;
    int id_;
};

// An answer button. Qt paints a released button at once, before it reports the click; the new
// task then paints every button again. The released look waits for that one paint instead.
class AnswerButton final : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        setUpdatesEnabled(false);
        QPushButton::mouseReleaseEvent(event);
        setUpdatesEnabled(true);
    }
};

// Label 41 also shows right and wrong as a shape, for players who cannot tell the field's two
// colours apart. The mark stands at the label's right end, which its short text never
// reaches: a solution fills the field below it to the edge, and the mark must not hide a digit.
class MarkingLabel final : public QLabel
{
public:
    using QLabel::QLabel;

    void setMark(Verdict verdict)
    {
        mark_ = verdict;
        update();
    }
    void clearMark()
    {
        if (!mark_)
            return;
        mark_.reset();
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QLabel::paintEvent(event);
        if (!mark_)
            return;
        constexpr int side = 10;
        const QRectF box(width() - 2 - side, (height() - side) / 2.0, side, side);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colours::kText, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const auto at = [&box](qreal x, qreal y) {
            return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
        };
        if (*mark_ == Verdict::Right) {
            const QPointF tick[] = {at(0.05, 0.55), at(0.4, 0.9), at(0.95, 0.1)};
            painter.drawPolyline(tick, 3);
        } else {
            painter.drawLine(at(0.1, 0.1), at(0.9, 0.9));
            painter.drawLine(at(0.9, 0.1), at(0.1, 0.9));
        }
    }

private:
    std::optional<Verdict> mark_;
};

QString countdownText(std::int32_t seconds)
{
    return QStringLiteral("Timer: %1").arg(seconds);
}

bool isArrow(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

// Qt's styles draw the focus frame only in a window that has seen the keyboard move the focus.
// Qt marks that for its own Tab handling; the keys the game handles itself must mark it too, or
// a player using the arrows sees no frame.
void focusByKeyboard(QWidget *target, Qt::FocusReason reason)
{
    target->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    target->setFocus(reason);
}

// Playing by keyboard. The window itself holds the focus while no control has it: Tab and
// Shift+Tab then start at the ends of the focus chain, an arrow key at button 24. Arrow keys
// move along the grid of answer buttons by position, up from the top row into the field above
// and down from a field into the grid; Enter and Return press the focused answer button.
class KeyboardPlay final : public QObject
{
public:
    // Lives as long as `controls`, the widget that holds the controls of one build.
    KeyboardPlay(QWidget *controls,
        QWidget *window,
        QWidget *taskField,
        QWidget *lastField,
        std::vector<QPushButton *> buttons)
        : QObject(controls)
        , window_(window)
        , fields_{taskField, lastField}
        , buttons_(std::move(buttons))
    {
        window->installEventFilter(this);
        for (QWidget *field : fields_)
            field->installEventFilter(this);
        for (QPushButton *button : buttons_)
            button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *press = static_cast<QKeyEvent *>(event);
        const int key = press->key();
        const bool plain = (press->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;

        if (watched == window_) {
            // Keys that a control did not take come up to the window too; those are not ours.
            const QWidget *focus = QApplication::focusWidget();
            if (focus && focus != window_)
                return false;
            if (key == Qt::Key_Tab && plain)
                focusByKeyboard(fields_[0], Qt::TabFocusReason);
            else if (key == Qt::Key_Backtab)
                focusByKeyboard(fields_[1], Qt::BacktabFocusReason);
            else if (isArrow(key) && plain)
                focusByKeyboard(buttons_.front(), Qt::OtherFocusReason);
            else
                return false;
            return true;
        }
        if (!plain)
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (auto *button = qobject_cast<QPushButton *>(widget)) {
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Held down, the key presses once.
                if (!press->isAutoRepeat())
                    button->click();
                return true;
            }
            if (!isArrow(key))
                return false;
        } else if (key != Qt::Key_Down) {
            return false; // the fields keep their own left, right and up
        }
        if (QWidget *next = neighbour(widget, key))
            focusByKeyboard(next, Qt::OtherFocusReason);
        return true;
    }

private:
    // The control the arrow points to from `from`, by position; nothing at an edge.
    QWidget *neighbour(const QWidget *from, int key) const
    {
        const QRect at = from->geometry();
        QWidget *best = nullptr;
        int bestDistance = 0;
        for (QPushButton *button : buttons_) {
            const QRect r = button->geometry();
            int distance = -1;
            if ((key == Qt::Key_Left || key == Qt::Key_Right) && r.y() == at.y())
                distance = key == Qt::Key_Left ? at.x() - r.x() : r.x() - at.x();
            else if ((key == Qt::Key_Up || key == Qt::Key_Down) && r.x() == at.x())
                distance = key == Qt::Key_Up ? at.y() - r.y() : r.y() - at.y();
            // From a field down: the top button under the field's centre.
            else if (key == Qt::Key_Down && r.y() > at.y() && r.left() <= at.center().x()
                && at.center().x() <= r.right())
                distance = r.y() - at.y();
            if (distance > 0 && (!best || distance < bestDistance)) {
                best = button;
                bestDistance = distance;
            }
        }
        if (best || key != Qt::Key_Up)
            return best;
        // Up from the top row: the field above the button's centre.
        for (QWidget *field : fields_) {
            const QRect r = field->geometry();
            if (r.y() < at.y() && r.left() <= at.center().x() && at.center().x() <= r.right())
                return field;
        }
        return nullptr;
    }

    QWidget *window_;
    std::array<QWidget *, 2> fields_;
    std::vector<QPushButton *> buttons_;
};

void setBackground(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

ReportingField *makeField(EventQueue &events, int id, QWidget *parent, QRect geometry)
{
    auto *field = new ReportingField(events, id, parent);
    field->setObjectName(objectNameFor("control", id));
    field->setGeometry(geometry);
    field->setReadOnly(true);
    setBackground(field, QPalette::Base, colours::kWhite);
    return field;
}

MarkingLabel *makeLabel(
    int id, QWidget *parent, QRect geometry, const QString &text, QWidget *buddy)
{
    auto *label = new MarkingLabel(text, parent);
    label->setObjectName(objectNameFor("control", id));
    label->setGeometry(geometry);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setAutoFillBackground(true);
    setBackground(label, QPalette::Window, colours::kWhite);
    label->setBuddy(buddy);
    buddy->setAccessibleName(text);
    return label;
}

// Tells which answer button had the focus last, and gives a button its caption back as its
// name once the focus has left it (after the focus change, so the screen reader, which is
// already on the next control, does not read the old button's caption out).
class AnswerFocus final : public QObject
{
public:
    AnswerFocus(QObject *parent, std::vector<QPushButton *> buttons, std::size_t *place)
        : QObject(parent)
        , buttons_(std::move(buttons))
        , place_(place)
    {
        for (QPushButton *button : buttons_)
            button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn) {
            const auto it = std::find(buttons_.begin(), buttons_.end(), watched);
            if (it != buttons_.end())
                *place_ = std::size_t(it - buttons_.begin());
        } else if (event->type() == QEvent::FocusOut) {
            QPointer<QPushButton> button = static_cast<QPushButton *>(watched);
            QTimer::singleShot(0, button, [button] {
                if (button && !button->hasFocus())
                    button->setAccessibleName(QString());
            });
        }
        return false;
    }

private:
    std::vector<QPushButton *> buttons_;
    std::size_t *place_;
};

// What a screen reader must hear at once. Qt 6.4 has no announcement, and its AT-SPI bridge
// sends a name or description change with the object instead of the new text, so Orca reads
// none of them out. A notification coming into view Orca does read, wherever the focus is: this
// one is never drawn (it has no size), shows the announcement as its name and hides until the
// next one.
constexpr char kAnnouncerName[] = "announcer";

QAccessibleInterface *notificationRole(const QString &, QObject *object)
{
    if (object && object->isWidgetType() && object->objectName() == QLatin1String(kAnnouncerName))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Notification);
    return nullptr;
}

QWidget *makeAnnouncer(QWidget *parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(notificationRole);
        return true;
    }();
    (void)installed;
    auto *announcer = new QWidget;
    announcer->setObjectName(kAnnouncerName);
    announcer->setParent(parent);
    announcer->setGeometry(0, 0, 0, 0);
    announcer->setFocusPolicy(Qt::NoFocus);
    announcer->setAttribute(Qt::WA_TransparentForMouseEvents);
    announcer->hide();
    return announcer;
}

} // namespace

GameWindow::GameWindow(EventQueue &events)
    : events_(events)
    , faces_(std::make_unique<StatusFaces>())
{
}

GameWindow::~GameWindow() = default;

int GameWindow::pointsFieldWidth(std::int32_t points)
{
    return 60 + (points > 10 ? 10 : 0) + (points > 100 ? 10 : 0) + (points > 1000 ? 10 : 0);
}

void GameWindow::build(const GameWindowContent &content)
{
    const bool first = window_ == nullptr;
    if (first)
        window_ = std::make_unique<EventWindow>(events_, id::kGameWindow);
    EventWindow *window = window_.get();

    // A window not on screen yet appears first, at its size and place, and is filled in while
    // the display maps it; nothing is painted before the build is done. Its size does not
    // depend on what it holds: the bars take their heights out of the content area.
    const bool appearing = !window->isVisible();
    if (appearing) {
        window->setUpdatesEnabled(false);
        window->setWindowTitle(QStringLiteral("Talo Maths Aufgabe Nr. %1").arg(content.taskNumber));
        fixWindowSize(window, kContentSize);
        centreFrame(window);
        window->show();
        sendToDisplay();
    }
    if (first)
        makeParts();

    fill(content);

    if (!appearing) {
        window->setWindowTitle(QStringLiteral("Talo Maths Aufgabe Nr. %1").arg(content.taskNumber));
        // Back to the middle only when it has left it: asking the display about the frame
        // costs two round trips, more than filling the whole window.
        const QScreen *screen = window->screen();
        const QRect area = screen ? screen->geometry() : QRect();
        if (area != placedOn_ || window->geometry().topLeft() != placedAt_) {
            fixWindowSize(window, kContentSize);
            centreFrame(window);
        }
    }
    if (const QScreen *screen = window->screen())
        placedOn_ = screen->geometry();
    placedAt_ = window->geometry().topLeft();
    if (content.lastTaskText.empty() || content.lastTaskText == " ")
        static_cast<ReportingField *>(lastTaskField_)
            ->replaceText(QStringLiteral("Verfügbar ab Aufgabe3"));

    keepFocusInTheAnswers();

    if (first) {
        // The window is on screen already, so the parts added to it would wait for the loop
        // to be shown and laid out: they get that now.
        for (QWidget *part : {window->menuWidget(),
                 static_cast<QWidget *>(window->statusBar()),
                 window->centralWidget()})
            part->show();
        if (QLayout *layout = window->layout())
            layout->activate();
    }
    if (appearing)
        window->setUpdatesEnabled(true);

    // Heard once the answer's verdict and the new title are in; at the start of a game no
    // verdict follows, so it goes out when the loop next waits.
    pending_ = Announcement{content.taskNumber,
        inWords(fromCp1252(content.taskText)),
        inWords(fromCp1252(content.answeredSolution)),
        std::nullopt};
    // A window that is not active now (a dialog just closed, a new game begins) is read out
    // with its focused control when it becomes active: that control has the task already.
    if (!window->isActiveWindow())
        if (QPushButton *button = focusedAnswer())
            button->setAccessibleName(
                QStringLiteral("Aufgabe %1: %2").arg(content.taskNumber).arg(pending_->task));
    QTimer::singleShot(0, window, [this] {
        announce();
    });
}

void GameWindow::makeParts()
{
    EventWindow *window = window_.get();

    auto *bar = new QMenuBar;
    bar->setObjectName(objectNameFor("menu", id::kGameMenu));
    QMenu *levels = bar->addMenu(QStringLiteral("Talo Zezez Schwierigkeit"));
    for (const Level &level : kLevels) {
        const LevelPage *page = findLevelPage(level.key);
        QMenu *sub = levels->addMenu(QString::fromUtf16(page->submenu));
        const QIcon icon = discIcon(page->disc);
        addReportingItem(
            sub, events_, level.menu.infoItem, QString::fromUtf16(page->infoItem), icon);
        levelItems_[std::string(level.key)] = addReportingItem(
            sub, events_, level.menu.chooseItem, QStringLiteral("Auswählen"), icon, false);
    }
    QMenu *help = bar->addMenu(QStringLiteral("Hilfe"));
    addReportingItem(help, events_, id::kMenuHelp, QStringLiteral("Online Hilfe"));
    addReportingItem(help, events_, id::kMenuChangeName, QStringLiteral("Namen ändern"));
    QMenu *music = help->addMenu(QStringLiteral("Spielmusik"));
    musicOn_ = addReportingItem(music, events_, id::kMenuMusicOn, QStringLiteral("An"), {}, false);
    musicOff_ =
        addReportingItem(music, events_, id::kMenuMusicOff, QStringLiteral("Aus"), {}, false);
    help->addSeparator();
    addReportingItem(help, events_, id::kMenuHighscore, QStringLiteral("Highscore"));
    addReportingItem(help, events_, id::kMenuWebsite, QStringLiteral("Website"));
    window->setMenuWidget(bar);

    auto *status = new QStatusBar;
    status->setObjectName(objectNameFor("statusbar", id::kGameStatusBar));
    status->setPalette(gamePalette());
    status->setSizeGripEnabled(false);
    const int height = status->fontMetrics().height() + 6;
    // Fixed-width fields from the left edge; the last runs past the window's right edge. The
    // bar's own layout would indent them, so they are placed by hand.
    for (std::size_t i = 0; i < statusFields_.size(); ++i) {
        auto *field = new StatusField(QString(), status, i == 1 ? faces_.get() : nullptr);
        field->setObjectName(QStringLiteral("statusfield%1").arg(i));
        field->setTextFormat(Qt::PlainText);
        field->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        field->setIndent(2);
        field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Fixed in size and opaque, so a new countdown text repaints the field alone, without
        // a relayout of the bar or a repaint of the bar behind it.
        field->setFixedHeight(height);
        field->setAutoFillBackground(true);
        statusFields_[i] = field;
    }
    status->setFixedHeight(kStatusFieldTop + height);
    window->setStatusBar(status);

    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("content"));
    area->setAutoFillBackground(true);
    // Everything in it draws with the game's colours; only the menu keeps the desktop's.
    area->setPalette(gamePalette());
    setBackground(area, QPalette::Window, colours::kWhite);

    // Creation order is the Tab order: 23, 24 to 38, 39.
    taskField_ = makeField(events_, id::kTaskField, area, QRect(10, 30, 90, 20));
    for (int k = 0; k < kSlotCount; ++k) {
        const int buttonId = id::kFirstAnswerButton + k;
        auto *button = new AnswerButton(area);
        button->setObjectName(objectNameFor("control", buttonId));
        button->setGeometry(QRect(kButtonCorners[static_cast<std::size_t>(k)], QSize(70, 30)));
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, button, [this, buttonId] {
            events_.post({EventKind::Control, buttonId});
        });
        answerButtons_.push_back(button);
    }
    lastTaskField_ = makeField(events_, id::kLastTaskField, area, QRect(120, 30, 120, 20));
    makeLabel(id::kTaskLabel,
        area,
        QRect(10, 10, 90, 20),
        QStringLiteral("Aktuelle Aufgabe"),
        taskField_);
    lastTaskLabel_ = makeLabel(id::kLastTaskLabel,
        area,
        QRect(120, 10, 120, 20),
        QStringLiteral("Letzte Aufgabe"),
        lastTaskField_);
    window->setCentralWidget(area);
    new KeyboardPlay(area, window, taskField_, lastTaskField_, answerButtons_);
    new AnswerFocus(area, answerButtons_, &focusPlace_);
    announcer_ = makeAnnouncer(area);
}

void GameWindow::fill(const GameWindowContent &content)
{
    for (const auto &[key, item] : levelItems_)
        setKeptTick(item, content.difficultyKey == key);
    setKeptTick(musicOn_, content.soundSetting == setting::kSoundOn);
    setKeptTick(musicOff_, content.soundSetting == setting::kSoundOff);

    const std::array<std::pair<int, QString>, 3> fields{{
        {pointsFieldWidth(content.points), QStringLiteral("Punkte: %1").arg(content.points)},
        {80, countdownText(content.countdownSeconds)},
        {150, QStringLiteral("Leben: %1").arg(content.lives)},
    }};
    int x = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        StatusField *field = statusFields_[i];
        field->setFixedWidth(fields[i].first);
        field->move(x, kStatusFieldTop);
        field->setText(fields[i].second);
        x += fields[i].first;
    }
    // The texts the countdown will show for this task.
    QStringList seconds;
    for (int left = content.countdownSeconds - 1; left >= kLastShownSecond; --left)
        seconds.append(countdownText(left));
    statusFields_[1]->expect(std::move(seconds));

    const QString task = fromCp1252(content.taskText);
    taskField_->setText(task);
    taskField_->setCursorPosition(0);
    taskField_->setAccessibleDescription(inWords(task));

    // The button that keeps the focus keeps its name while its caption changes, so the screen
    // reader does not read the bare number out before the new task's announcement.
    QPushButton *keeper = answerButtons_[focusPlace_];
    if (keeper->hasFocus() && keeper->accessibleName().isEmpty())
        keeper->setAccessibleName(keeper->text());
    else if (!keeper->hasFocus())
        keeper->setAccessibleName(QString());
    for (int k = 0; k < kSlotCount; ++k) {
        QPushButton *button = answerButtons_[static_cast<std::size_t>(k)];
        button->setText(QString::number(content.slots[static_cast<std::size_t>(k)]));
        button->setEnabled(true);
    }

    // A solution longer than the field shows its end, where the result stands.
    const QString last = fromCp1252(content.lastTaskText);
    lastTaskField_->setText(last);
    lastTaskField_->setCursorPosition(int(last.size()));
    setBackground(lastTaskField_, QPalette::Base, colours::kWhite);
    lastTaskField_->setAccessibleDescription(QString());
    static_cast<MarkingLabel *>(lastTaskLabel_)->clearMark();
}

void GameWindow::keepFocusInTheAnswers()
{
    // Only while the focus is in the window's own controls: a player in the menu stays there.
    const QWidget *focus = window_->focusWidget();
    const QWidget *area = window_->centralWidget();
    if (focus && focus != window_.get() && !area->isAncestorOf(focus))
        return;
    QPushButton *button = answerButtons_[focusPlace_];
    if (!button->hasFocus())
        button->setFocus(Qt::OtherFocusReason);
}

QPushButton *GameWindow::focusedAnswer() const
{
    if (!window_)
        return nullptr;
    QWidget *focus = window_->focusWidget();
    const auto it = std::find(answerButtons_.begin(), answerButtons_.end(), focus);
    return it == answerButtons_.end() ? nullptr : *it;
}

void GameWindow::say(QPushButton *button, const QString &text, bool notify)
{
    // The focused button carries it, for a reader that presents it there (Orca does when the
    // focus or the window comes back to it); the notification makes it heard now.
    if (!button)
        return;
    button->setAccessibleName(text);
    if (!notify || !announcer_ || !window_->isActiveWindow())
        return;
    announcer_->setAccessibleName(text);
    // Showing a widget asks the display where the pointer is: only for a listening reader.
    if (QAccessible::isActive()) {
        announcer_->hide();
        announcer_->show();
    }
}

void GameWindow::announce()
{
    if (!pending_)
        return;
    const Announcement a = std::move(*pending_);
    pending_.reset();
    QString text;
    if (a.verdict) {
        text = *a.verdict == Verdict::Right ? QStringLiteral("richtig") : QStringLiteral("falsch");
        if (!a.answered.isEmpty())
            text += QStringLiteral(", ") + a.answered;
        text += QStringLiteral(". ");
    }
    text += QStringLiteral("Aufgabe %1: %2").arg(a.taskNumber).arg(a.task);
    // The first task of a game is heard as the focus or the window comes to the button.
    say(focusedAnswer(), text, a.verdict.has_value());
}

void GameWindow::setTitle(std::int32_t taskNumber)
{
    if (!window_)
        return;
    window_->setWindowTitle(QStringLiteral("Talo Maths Aufgabe Nr. %1").arg(taskNumber));
    // The title is the last thing an answer changes: the new task is complete.
    if (pending_) {
        pending_->taskNumber = taskNumber;
        announce();
    }
}

void GameWindow::markLastTask(Verdict verdict)
{
    if (!window_ || !lastTaskField_)
        return;
    const bool right = verdict == Verdict::Right;
    setBackground(
        lastTaskField_, QPalette::Base, right ? colours::kRightMark : colours::kWrongMark);
    if (lastTaskLabel_)
        static_cast<MarkingLabel *>(lastTaskLabel_)->setMark(verdict);
    lastTaskField_->setAccessibleDescription(
        right ? QStringLiteral("richtig") : QStringLiteral("falsch"));
    if (pending_)
        pending_->verdict = verdict;
}

void GameWindow::showCountdown(std::int32_t seconds)
{
    if (!window_ || !statusFields_[1])
        return;
    statusFields_[1]->showText(countdownText(seconds));
    // One warning when the beeps start, none for the seconds before.
    if (seconds == 3)
        say(focusedAnswer(), QStringLiteral("Noch 3 Sekunden"), true);
}

void GameWindow::disableAnswers()
{
    if (!window_)
        return;
    // The focus would walk along the buttons as they go and land on a field, which a screen
    // reader reads out over the verdict; it leaves quietly, the place to come back to stays.
    const std::size_t place = focusPlace_;
    if (QPushButton *focused = focusedAnswer())
        focused->clearFocus();
    for (QPushButton *button : answerButtons_)
        button->setEnabled(false);
    focusPlace_ = place;
}

QMainWindow *GameWindow::widget() const
{
    return window_.get();
}

} // namespace talo::ui
