#include "early_exit.h"
#include "single_start.h"
#include "ui/application_identity.h"
#include "ui/main_window.h"
#include "ui/widget_geometry_report.h"

#ifdef Q_OS_UNIX
#include "unix_signals.h"
#endif

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPixmapCache>
#include <QPointer>
#include <QThreadPool>

#include <memory>

int main(int argc, char** argv) {
    if (const auto exitCode = quorvel::answerInformationRequest(argc, argv))
        return *exitCode;
    // Before anything is shown or read: a second start hands over to the running program and ends.
    auto instance = quorvel::claimOrHandOver(argc, argv);
    if (!instance)
        return 0;
    auto displayGuard = std::make_unique<quorvel::DisplayFailureGuard>();
    QApplication app(argc, argv);
    displayGuard.reset();
    quorvel::setApplicationIdentity(QStringLiteral(QUORVEL_VERSION));
    // The window hides to the tray; only an allowed close ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's pixmap cache runs a timer that wakes the program every 10 to 30 seconds, for minutes after each
    // paint, until the cache has emptied itself. The program rests far more than it paints, so the cache
    // serves one burst of painting and is emptied whenever the event loop is about to wait (which also
    // stops its timer).
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &app,
                     [] { QPixmapCache::clear(); });
    // Qt paints large areas with threads of its global pool, which by default linger for half a minute and
    // then wake once to end. A second serves a burst of painting as well.
    QThreadPool::globalInstance()->setExpiryTimeout(1000);

    auto Form1 = std::make_unique<quorvel::TForm1>(quorvel::TForm1Services::system(), app.arguments().mid(1));
    // Both arrive on the instance's own thread.
    const auto onGuiThread =
        [form = QPointer<quorvel::TForm1>(Form1.get())](void (quorvel::TForm1::*request)()) {
            return [form, request] {
                QMetaObject::invokeMethod(
                    qApp,
                    [form, request] {
                        if (form)
                            (form->*request)();
                    },
                    Qt::QueuedConnection);
            };
        };
    // A setup about to replace the program's files asks no question either: like a termination signal below.
    instance->listen(
        {onGuiThread(&quorvel::TForm1::ShowOnRequest), onGuiThread(&quorvel::TForm1::EndRunNow)});

    const auto geometryReport = quorvel::WidgetGeometryReport::fromEnvironment();

#ifdef Q_OS_UNIX
    quorvel::UnixSignalWatcher signalWatcher;
    // Not quit(): that closes the windows first, and the window asks before it closes (and refuses during a
    // download). A signal is no question: open dialogs close, every event loop ends, and the window's end
    // stops the download and saves.
    QObject::connect(&signalWatcher, &quorvel::UnixSignalWatcher::terminationRequested, Form1.get(),
                     &quorvel::TForm1::EndRunNow);
#endif

    const int result = QApplication::exec();
    Form1.reset();    // saves the settings before the application object goes
    instance.reset(); // and only then may another start be the program
    return result;
}
