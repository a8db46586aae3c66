#include "ui_test_support.h"

#include "model/appbuttonlist.h"
#include "platform/registry.h"
#include "platform/shortcuts.h"
#include "ui/exiting_form.h"
#include "ui/options_form.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace quorvel::test {

Prompts::Answer ScriptedPrompts::confirm(QWidget*, const QString& text) {
    m_log->questions.append(text);
    // An unscripted question is still logged; calling front() on an empty deque would be
    // undefined.
    if (m_log->answers.empty())
        return Answer::Cancel;
    const Answer answer = m_log->answers.front();
    m_log->answers.pop_front();
    return answer;
}

QString ScriptedPrompts::saveFileName(QWidget*, const QString& suggestedName) {
    m_log->saveSuggestions.append(suggestedName);
    if (m_log->fileNames.empty())
        return {};
    const QString name = m_log->fileNames.front();
    m_log->fileNames.pop_front();
    return name;
}

bool RecordingShell::open(const std::u16string& target) {
    m_log->opened.append(QString::fromStdU16String(target));
    return true;
}

bool RecordingShell::start(const std::filesystem::path& executable, const std::vector<std::u16string>&) {
    m_log->started.append(QString::fromStdU16String(executable.u16string()));
    return true;
}

TForm1Services WindowFixture::services() {
    TForm1Services s;
    s.registry = platform::openCurrentUserRegistry(platform::BriefWrites); // as the program opens it
    // The window owns the shell object, but its log is shared, so a test can read it after the
    // window is gone.
    s.shell = std::make_unique<RecordingShell>(shell);
    s.shortcuts = platform::createSystemShortcutWriter();
    if (withWine)
        s.wine = platform::createWineStarter();
    s.prompts = std::make_unique<ScriptedPrompts>(prompts);
    // Read through this at each call, so the fixture has to outlive the window.
    s.trayAvailable = [this] { return trayAvailable; };
    s.executablePath = QCoreApplication::applicationFilePath();
    // Every draw the smallest: the own moment is midnight UTC, a missed one is made up at once.
    s.random = [](qint64) { return qint64(0); };
    return s;
}

std::unique_ptr<TForm1> WindowFixture::create(const QStringList& arguments) {
    return std::make_unique<TForm1>(services(), arguments);
}

Tappbutton* moduleButton(const TForm1& window, const QString& name) {
    return window.appButton(window.applist().IndexOf(name));
}

Tappbutton* moduleButton(const TForm1& window, int index) {
    return window.appButton(window.applist().GetItem(index));
}

void settle(int milliseconds) {
    // A real loop that waits, as the program's own does, so idle moments come as they would.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace quorvel::test

namespace quorvel::test {

bool waitUntil(const std::function<bool()>& condition, int timeoutMilliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is tested before the clock, so one that already holds succeeds without
        // running the loop.
        if (timer.elapsed() > timeoutMilliseconds)
            return false;
        settle(10);
    }
    return true;
}

} // namespace quorvel::test
