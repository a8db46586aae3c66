#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace quorvel {

// For checks that drive the running program from outside as a user would, with the mouse and the keyboard
// (scripts/windows-program-check.sh): while it lives, a file says where each named widget of every shown
// window is on the screen, so that a check finds a control by its name rather than by pixels that depend
// on the fonts.
class WidgetGeometryReport : public QObject {
    Q_OBJECT
public:
    // The variable that names the file; unset, nothing is reported and no timer runs.
    static constexpr char FileVariable[] = "QUORVEL_TEST_WIDGET_GEOMETRY";
    static std::unique_ptr<WidgetGeometryReport> fromEnvironment();

    explicit WidgetGeometryReport(QString file);

    // A line per shown widget with an object name, its fields separated by tabs: the window's title, the
    // object name, the accessible name (else a button's text without its "&"), then x, y, width and height
    // on the screen in device pixels.
    static QString describe();

private:
    void write();

    QString m_file;
    QString m_written;
    QTimer m_timer;
};

} // namespace quorvel
