/*
 * Covers the ways a start can end early: an information request answered on standard output, and a
 * display that cannot be opened. DisplayFailureGuard puts displayFailureHandler in front of Qt's
 * message handler and restores the earlier one when it goes. In between, messages about the
 * platform are dropped, a fatal one naming the platform plugin ends the process, and the rest are
 * passed on.
 */
#include "early_exit.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvel {
namespace {

const char Usage[] =
    "Usage: quorvel-updater [/minimize]\n"
    "Keeps the Quorvel tools up to date and starts them.\n"
    "\n"
    "  /minimize   start hidden in the notification area (as the autostart entry does)\n"
    "  --help      show this text\n"
    "  --version   show the program's version\n"
    "\n"
    "Environment:\n"
    "  QUORVEL_SERVER_URL       the family's web server (http or https); mirrors one per line\n"
    "  QUORVEL_REGISTRY         the settings hive file (Linux)\n"
    "  QUORVEL_LIST_PUBLIC_KEY  the minisign public keys the list must be signed with, one per\n"
    "                           line; set but empty, every list is refused\n"
    "  WINEPREFIX               the Wine prefix whose tools are shown (Linux)\n"
    "  XDG_CONFIG_HOME          holds quorvel/registry.sqlite, the settings (Linux)\n"
    "  XDG_CACHE_HOME           holds quorvel/, downloads and the kept list (Linux)\n"
    "  SSL_CERT_FILE, SSL_CERT_DIR   certificate authorities beyond the system's\n"
    "  http_proxy, https_proxy, all_proxy, no_proxy   a proxy, read as curl reads it\n";

// One variable serves the whole process, so only one guard may exist at a time.
QtMessageHandler previousHandler = nullptr;

QString displayName() {
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray x11 = qgetenv("DISPLAY");
    // DISPLAY wins when both variables are set; the result is empty only when neither has a value.
    if (!x11.isEmpty())
        return QString::fromLocal8Bit(x11);
    return QString::fromLocal8Bit(wayland);
}

void displayFailureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool platformMessage = (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) ||
                                 message.contains(QLatin1String("platform plugin")) ||
                                 message.contains(QLatin1String("connect to display"));
    // Comes before the drop below: Qt aborts once a handler returns from a fatal message, so this
    // branch must not return.
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        const QString display = displayName();
        // With DISPLAY set to :0 the line reads "cannot open the display :0; it needs a desktop
        // session."
        std::fprintf(stderr, "quorvel-updater: cannot open the display%s%s; it needs a desktop session.\n",
                     display.isEmpty() ? " (DISPLAY is not set)" : " ",
                     display.isEmpty() ? "" : qPrintable(display));
        std::fflush(stderr);
        // Ends at once with code 1, running no destructors or exit handlers, hence the explicit
        // flush.
        std::_Exit(1);
    }
    // The plugin's own lines about the failed connection would precede ours and say less.
    if (platformMessage)
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

std::optional<int> answerInformationRequest(int argc, char** argv) {
    // Any other number of arguments means a normal start, so "--help /minimize" prints nothing
    // here.
    if (argc != 2)
        return std::nullopt;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("Quorvel Updater %s\n", QUORVEL_VERSION);
        return 0;
    }
    return std::nullopt;
}

DisplayFailureGuard::DisplayFailureGuard() {
    previousHandler = qInstallMessageHandler(displayFailureHandler);
}

DisplayFailureGuard::~DisplayFailureGuard() {
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

} // namespace quorvel
