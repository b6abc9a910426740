// The least a Qt Widgets window costs: the yardstick for the viewer's start-up. With
// --same-widgets it also has the viewer's pane, buttons and fonts, which shows what the viewer
// adds beyond the widgets it is made of; with --same-widgets --default-fonts the same widgets in
// the toolkit's default font, which shows what the viewer's two font families cost.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Bare");
    window.resize(353, 418);
    const bool ownFonts = !(argc > 2 && std::strcmp(argv[2], "--default-fonts") == 0);
    if (argc > 1 && std::strcmp(argv[1], "--same-widgets") == 0) {
        if (ownFonts) {
            window.setFont(QFont("Tahoma", 8));
        }
        auto* pane = new QPlainTextEdit(&window);
        pane->setGeometry(0, 0, 355, 378);
        pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane->setLineWrapMode(QPlainTextEdit::NoWrap);
        if (ownFonts) {
            // As the viewer sets its pane's font: each of these changes how the family is matched.
            QFont mono("Courier New", 8);
            mono.setStyleStrategy(QFont::PreferDefault);
            mono.setStyleHint(QFont::TypeWriter);
            mono.setFixedPitch(true);
            pane->setFont(mono);
        }
        (new QPushButton("Open BerkeleyDB", &window))->setGeometry(97, 384, 121, 25);
        (new QPushButton("Exit", &window))->setGeometry(224, 385, 121, 25);
    }
    window.show();
    return QApplication::exec();
}
