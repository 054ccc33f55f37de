// The floor for click_to_paint.py: a bare Qt Widgets window the size of the game's whose label
// shows a new number at every click, started the way the game is.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

namespace
{

class ClickedLabel final : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QLabel::mouseReleaseEvent(event);
        setText(QString::number(++clicks_ * 7919));
    }

private:
    int clicks_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ClickedLabel window(QStringLiteral("0"));
    window.setWindowTitle(QStringLiteral("Bare click window"));
    window.setAlignment(Qt::AlignCenter);
    window.resize(250, 355);
    window.show();
    return QApplication::exec();
}
