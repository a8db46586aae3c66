// The yardstick for the program's start-up: a plain Qt main window of a given size with a menu bar and a
// status bar, nothing else.
//   bare_window WIDTH HEIGHT
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const int width = args.size() > 2 ? args.at(1).toInt() : 457;
    const int height = args.size() > 2 ? args.at(2).toInt() : 300;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    window.menuBar()->addMenu(QStringLiteral("&File"));
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    window.setFixedSize(width, height);
    window.show();
    return QApplication::exec();
}
