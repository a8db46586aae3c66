// Opens each of the program's windows on the display it is given, set up as the program sets itself up, and
// prints, one line each, the window's name and the title the X server holds for it (_NET_WM_NAME), as xprop
// reads it. The test compares those with the titles the windows are given.
#include "ui/application_identity.h"
#include "ui/exiting_form.h"
#include "ui/main_window.h"
#include "ui/options_form.h"
#include "ui/prompts.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

QString titleOnTheServer(const QWidget* window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("_NET_WM_NAME")});
    xprop.waitForFinished(10000);
    const QString output = QString::fromUtf8(xprop.readAllStandardOutput());
    static const QRegularExpression quoted(QStringLiteral("= \"(.*)\"\\s*$"));
    const QRegularExpressionMatch match = quoted.match(output);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("<none: %1>").arg(output.trimmed());
}

void print(const char* what, const QString& title) {
    std::printf("%s\t%s\n", what, title.toUtf8().constData());
    std::fflush(stdout);
}

// Runs open, which shows a modal window and returns once it is closed; the window is read and closed.
void readModal(const char* what, const std::function<void()>& open) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [what, poll] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll->stop();
        print(what, titleOnTheServer(modal));
        modal->close();
        poll->deleteLater();
    });
    poll->start(50);
    open();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    quorvel::setApplicationIdentity(QStringLiteral("0.0.0"));

    quorvel::WidgetPrompts prompts;
    readModal("information", [&] { prompts.information(nullptr, QStringLiteral("A message")); });
    readModal("confirm", [&] { prompts.confirm(nullptr, QStringLiteral("A question?")); });
    readModal("save", [&] { prompts.saveFileName(nullptr, QStringLiteral("setup.exe")); });
    readModal("options", [] {
        quorvel::Toptionsform dialog;
        quorvel::Texitingmode mode = quorvel::em_dialog;
        bool autoCheck = false;
        dialog.Execute(mode, autoCheck);
    });
    readModal("exiting", [] {
        quorvel::TExitingForm dialog;
        quorvel::TExiting answer = quorvel::ex_exit;
        dialog.Execute(answer);
    });
    quorvel::TForm1 window(quorvel::TForm1Services::system(), {});
    window.show();
    print("main", titleOnTheServer(&window));
    return 0;
}
