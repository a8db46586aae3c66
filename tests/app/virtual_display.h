#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace quorvel::test {

// The class part of the program's X window class, on its main window and its tray icon alike.
extern const QString ProgramClass;

// Polls condition every 50 ms until it holds or timeoutMs have passed; its last answer.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

// A private Xvfb server on a display number of its own choosing.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    QString name() const { return m_name; }

    // A command of x11-utils against this display, with what it printed.
    QString run(const QString& tool, const QStringList& arguments) const;
    QString windowTree() const;

private:
    QProcess m_server;
    QString m_name;
};

struct TreeLine {
    int depth;
    QString text;
};

// The windows of `xwininfo -root -tree`, with their depth.
QList<TreeLine> treeLines(const QString& tree);

// The program's top-level windows (children of the root) larger than a tray icon: the main window.
QStringList mainWindowIds(const QString& tree);

// Whether the tools the display tests need are installed; else the missing one's name.
QString missingDisplayTool();

} // namespace quorvel::test
