/*
 * Writes a text table of the visible named widgets to a file, refreshed by a timer. Each tick,
 * write has describe walk the top-level windows and their child widgets, and replaces the file
 * only if the text differs from the last one saved. The timer needs a running event loop, so the
 * first report comes one interval after construction at the earliest.
 */
#include "widget_geometry_report.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSaveFile>
#include <QWidget>

namespace quorvel {

namespace {

constexpr int IntervalMs = 200;

QString shownName(const QWidget* widget) {
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return QString(button->text()).remove(QLatin1Char('&'));
    return {};
}

void describeTree(const QWidget* widget, const QString& title, QString& out) {
    // A hidden widget ends its branch, since its children cannot be on the screen either.
    if (!widget->isVisible())
        return;
    // A widget without an object name gets no line, but its children are still visited below.
    if (!widget->objectName().isEmpty()) {
        // Device pixels are what an outside tool clicks at; the one screen starts at the origin.
        const qreal ratio = widget->devicePixelRatioF();
        // At a ratio of 1.5, a widget at (100, 40) measuring 80 by 24 is reported as 150, 60, 120,
        // 36.
        const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
        QString name = shownName(widget);
        // A tab or line feed within a name would shift the fields or split the line for the
        // reader.
        name.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        out += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\n")
                   .arg(title, widget->objectName(), name)
                   .arg(qRound(topLeft.x() * ratio))
                   .arg(qRound(topLeft.y() * ratio))
                   .arg(qRound(widget->width() * ratio))
                   .arg(qRound(widget->height() * ratio));
    }
    for (const QObject* child : widget->children()) {
        // A child that is a window of its own, such as a dialog, is among the top-level widgets
        // already and would be listed twice.
        if (const auto* childWidget = qobject_cast<const QWidget*>(child);
            childWidget && !childWidget->isWindow())
            describeTree(childWidget, title, out);
    }
}

} // namespace

std::unique_ptr<WidgetGeometryReport> WidgetGeometryReport::fromEnvironment() {
    const QString file = qEnvironmentVariable(FileVariable);
    if (file.isEmpty())
        return nullptr;
    return std::make_unique<WidgetGeometryReport>(file);
}

WidgetGeometryReport::WidgetGeometryReport(QString file)
    : m_file(std::move(file)) {
    m_timer.setInterval(IntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &WidgetGeometryReport::write);
    m_timer.start();
}

QString WidgetGeometryReport::describe() {
    QString out;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        QString title = window->windowTitle();
        title.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        describeTree(window, title, out);
    }
    return out;
}

void WidgetGeometryReport::write() {
    const QString now = describe();
    // The saved text starts empty, so no file appears until there is a widget to report. It is
    // updated only after a successful commit, so a failed write is tried again at the next tick.
    if (now == m_written)
        return;
    // Whole or not at all: a reader never sees half a report.
    QSaveFile file(m_file);
    if (file.open(QIODevice::WriteOnly) && file.write(now.toUtf8()) >= 0 && file.commit())
        m_written = now;
}

} // namespace quorvel
