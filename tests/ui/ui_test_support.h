#pragma once

#include "platform/shell.h"
#include "test_support.h"
#include "ui/appbutton.h"
#include "ui/main_window.h"
#include "ui/prompts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

namespace quorvel::test {

// Answers the window's questions from a script and keeps what it was told.
class ScriptedPrompts : public Prompts {
public:
    struct Log {
        QStringList messages;
        QStringList questions;
        QStringList saveSuggestions;
        std::deque<Answer> answers;    // Cancel when empty
        std::deque<QString> fileNames; // cancelled when empty
    };
    explicit ScriptedPrompts(std::shared_ptr<Log> log)
        : m_log(std::move(log)) {}
    void information(QWidget*, const QString& text) override { m_log->messages.append(text); }
    Answer confirm(QWidget*, const QString& text) override;
    QString saveFileName(QWidget*, const QString& suggestedName) override;

private:
    std::shared_ptr<Log> m_log;
};

// Keeps what the window asked the desktop to open or start, instead of doing it.
class RecordingShell : public platform::Shell {
public:
    struct Log {
        QStringList opened;
        QStringList started;
    };
    explicit RecordingShell(std::shared_ptr<Log> log)
        : m_log(std::move(log)) {}
    bool open(const std::u16string& target) override;
    bool start(const std::filesystem::path& executable,
               const std::vector<std::u16string>& arguments) override;

private:
    std::shared_ptr<Log> m_log;
};

// A main window on the real hive of a ScopedTestHome, with scripted prompts and a recording shell.
struct WindowFixture {
    std::shared_ptr<ScriptedPrompts::Log> prompts = std::make_shared<ScriptedPrompts::Log>();
    std::shared_ptr<RecordingShell::Log> shell = std::make_shared<RecordingShell::Log>();
    bool trayAvailable = true;
    bool withWine = false; // the system's Wine starter, as on Linux; without it the window knows no Wine

    TForm1Services services();
    // The window with its two dialogs, as the program entry makes them.
    std::unique_ptr<TForm1> create(const QStringList& arguments = {});
};

// The button of the module of that name, or of the index-th module; null when there is none.
Tappbutton* moduleButton(const TForm1& window, const QString& name);
Tappbutton* moduleButton(const TForm1& window, int index);

// Runs a waiting event loop for a while, so that idle moments happen as in the program.
void settle(int milliseconds = 20);
// Runs that loop until the condition holds; false when it still does not after the timeout.
bool waitUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 20000);

} // namespace quorvel::test
