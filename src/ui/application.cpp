#include "ui/application.h"

#include "ui/flat_menu_style.h"
#include "ui/icons.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace talo::ui
{

namespace
{
constexpr char kNoSharedImages[] = "QT_XCB_NO_MITSHM";

// The windows are laid out in pixels for the interface font. A desktop theme that hands the
// application its own font once the loop runs (qt6ct does) would wrap the labels and push the
// menu titles out of the window: the game's font comes back.
class KeepInterfaceFont final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationFontChange
            && QApplication::font() != interfaceFont()) {
            QApplication::setFont(interfaceFont());
        }
        return false;
    }
};
// Waits for the first paint event of any widget; the work runs once the loop is back, after
// that paint pass has painted the whole window and handed it to the display.
class FirstPaintWaiter final : public QObject
{
public:
    FirstPaintWaiter(std::function<void()> work, std::chrono::milliseconds latest)
        : QObject(qApp)
        , work_(std::move(work))
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(latest, this, [this] {
            run();
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                run();
            });
        }
        return false;
    }

private:
    void run()
    {
        if (!work_)
            return;
        qApp->removeEventFilter(this);
        std::function<void()> work = std::move(work_);
        work_ = nullptr;
        deleteLater();
        work();
    }

    std::function<void()> work_;
};
} // namespace

PlatformHints::PlatformHints()
{
    // With shared-memory images the X backend waits for the server before it paints a region
    // it sent last time: a round trip through its reader thread for every countdown second.
    // The game's windows are small, so plain image requests cost less than that wait.
    if (!qEnvironmentVariableIsSet(kNoSharedImages))
        setPlainImages_ = qputenv(kNoSharedImages, "1");
}

void PlatformHints::release()
{
    if (setPlainImages_)
        qunsetenv(kNoSharedImages);
    setPlainImages_ = false;
}

QTranslator *loadQtTranslations(QApplication &app, const QLocale &locale)
{
    auto *translator = new QTranslator(&app);
    if (!translator->load(locale,
            QStringLiteral("qtbase"),
            QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QApplication::installTranslator(translator);
    return translator;
}

void initApplication(QApplication &app)
{
    // The game's own loop decides when it ends; Qt must not quit the loops under it.
    QApplication::setQuitOnLastWindowClosed(false);
    // The menu bar belongs inside the fixed-size window. Asking the session bus for a global
    // menu would also start a D-Bus thread and, without a bus, fork a helper at every start.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    // The game speaks German on every desktop: Qt's own captions too ("Ja", "Nein", the
    // fields' context menu), whatever the system's locale.
    loadQtTranslations(app, QLocale(QLocale::German, QLocale::Germany));
    QApplication::setStyle(new FlatMenuStyle);
    QApplication::setFont(interfaceFont());
    app.installEventFilter(new KeepInterfaceFont(&app));
    QApplication::setWindowIcon(applicationIcon());
#if defined(__SANITIZE_ADDRESS__)
    // Qt's accessibility bridge starts a D-Bus thread whose own bookkeeping Qt sometimes leaves
    // behind at exit, depending on how far that thread got. Started here under a pause of the
    // leak checker, so that report does not hide the game's own leaks.
    __lsan_disable();
    QAccessible::isActive();
    __lsan_enable();
#endif
}

void afterFirstPaint(std::function<void()> work, std::chrono::milliseconds latest)
{
    new FirstPaintWaiter(std::move(work), latest);
}

QFont interfaceFont()
{
    // The pixel layout of the windows was made for a classic 8-point interface font. Liberation
    // Sans at 8 points measures within a pixel or two of one; the desktop's default face is much
    // wider and wraps or cuts texts that are meant to be whole.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    return font;
}

FontTable createFontTable()
{
    // "Calibri" resolves to the metric-compatible Carlito through fontconfig on Linux.
    QFont info(QStringLiteral("Calibri"));
    info.setPointSize(12);
    info.setWeight(QFont::Normal);
    QFont highscore(QStringLiteral("Calibri"));
    highscore.setPointSize(14);
    highscore.setWeight(QFont::Bold);
    return {info, highscore};
}

} // namespace talo::ui
