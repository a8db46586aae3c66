/*
 * Runs a headless X server for a test's lifetime and reads its windows back from the text xwininfo
 * prints. The constructor starts Xvfb and learns its display number, run points a tool at it
 * through DISPLAY, and the output of windowTree is meant for treeLines and mainWindowIds. Check
 * missingDisplayTool before constructing a display and name afterwards: the name stays empty when
 * the server reported no number.
 */
#include "virtual_display.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace quorvel::test {

// The closing parenthesis ties the match to the end of the class pair, so a window merely titled
// with these words does not match.
const QString ProgramClass = QStringLiteral("\"Quorvel Updater\")");

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    do {
        if (condition())
            return true;
        QThread::msleep(50);
    } while (clock.elapsed() < timeoutMs);
    // Asked once more, so a condition that came true during the last sleep still counts.
    return condition();
}

VirtualDisplay::VirtualDisplay() {
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
    // The number may arrive in pieces, so it is complete only at the newline.
    QByteArray number;
    while (!number.endsWith('\n') && m_server.waitForReadyRead(10000))
        number += m_server.readAllStandardOutput();
    if (!number.trimmed().isEmpty())
        m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

VirtualDisplay::~VirtualDisplay() {
    m_server.terminate();
    m_server.waitForFinished(5000);
}

QString VirtualDisplay::run(const QString& tool, const QStringList& arguments) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    process.setProcessEnvironment(environment);
    process.start(tool, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString VirtualDisplay::windowTree() const {
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
}

QList<TreeLine> treeLines(const QString& tree) {
    QList<TreeLine> lines;
    static const QRegularExpression window(QStringLiteral("^( *)0x[0-9a-f]+ "));
    for (const QString& line : tree.split(u'\n')) {
        const QRegularExpressionMatch match = window.match(line);
        if (match.hasMatch())
            lines.append({int(match.capturedLength(1)), line.trimmed()});
    }
    return lines;
}

QStringList mainWindowIds(const QString& tree) {
    QStringList ids;
    const QList<TreeLine> lines = treeLines(tree);
    // The lines about the root itself begin with words, not an id, so the first match is a child
    // of the root.
    const int topDepth = lines.isEmpty() ? 0 : lines.first().depth;
    // Anchored after a closing parenthesis: in `("a" "Quorvel Updater")  800x600+0+0` it captures
    // 800 and 600.
    static const QRegularExpression size(QStringLiteral("\\)\\s+(\\d+)x(\\d+)\\+"));
    for (const TreeLine& line : lines) {
        const QRegularExpressionMatch match = size.match(line.text);
        if (line.depth == topDepth && line.text.contains(ProgramClass) && match.hasMatch() &&
            match.captured(1).toInt() > 100)
            ids.append(line.text.section(u' ', 0, 0));
    }
    return ids;
}

QString missingDisplayTool() {
    for (const char* tool : {"Xvfb", "xwininfo", "xprop"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QString::fromLatin1(tool);
    }
    return {};
}

} // namespace quorvel::test
