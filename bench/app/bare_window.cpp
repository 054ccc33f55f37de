// The floor for the start-up benchmark: a plain Qt Widgets window with a label and nothing
// else, started the same way as the game.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("1+1"));
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    window.resize(250, 355);
    window.show();
    return QApplication::exec();
}
