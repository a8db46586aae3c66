// Saves a picture of the whole X screen, for the demo without a display and for the README's pictures.
//   quorvel-screenshot FILE.png [DELAY_MS [X,Y,WIDTH,HEIGHT]]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

// The grab runs from a one-shot timer inside the event loop, and its outcome comes back through
// result: 0 when saved, 1 when not.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: quorvel-screenshot FILE.png [DELAY_MS [X,Y,WIDTH,HEIGHT]]\n");
        return 2;
    }
    // Text that is not a number becomes 0, which grabs as soon as the loop runs.
    const int delay = args.size() > 2 ? args[2].toInt() : 0;
    QRect area;
    if (args.size() > 3) {
        const QStringList parts = args[3].split(u',');
        if (parts.size() == 4)
            area = QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    }
    int result = 1;
    // Capturing locals by reference works because exec() blocks here until quit().
    QTimer::singleShot(delay, &app, [&] {
        QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        // Without exactly four parts, or with zero width as in 10,10,0,50, area is invalid and the
        // full grab is kept.
        if (area.isValid())
            shot = shot.copy(area);
        if (!shot.isNull() && shot.save(args[1]))
            result = 0;
        else
            std::fprintf(stderr, "quorvel-screenshot: could not grab the screen into %s\n",
                         qPrintable(args[1]));
        app.quit();
    });
    app.exec();
    return result;
}
