#pragma once

#include "download/download_completion_host.h"

#include <functional>

class QWidget;

namespace quorvel {

class ProgramStarter;
class Prompts;
class SignedListImport;

// The window's side of a finished download: it tells what went wrong, asks where an installer goes and
// opens it, and imports lists, a signed one once its signature is checked. Silent once the run is ending.
class WindowCompletionHost : public DownloadCompletionHost {
public:
    // What it works with; all of it outlives this object.
    struct Window {
        QWidget* window; // the questions' parent
        Prompts& prompts;
        ProgramStarter& starter;
        SignedListImport& signedList;
        std::function<bool()> ending;
        // The window's own.
        std::function<bool(const QStringList& lines, ConfigLimit* exceeded)> ImportConfiguration;
        std::function<void()> RefreshButtons;
    };

    explicit WindowCompletionHost(Window window);

    void showMessage(const QString& text) override;
    ConfigImport importConfiguration(const QStringList& lines) override;
    QString askSaveFileName(const QString& suggestedName) override;
    void openFile(const QString& fileName) override;
    bool holdConfiguration(const QByteArray& body) override;
    SignedListOutcome importHeldConfiguration(const QByteArray& signature) override;

private:
    Window m_window;
};

} // namespace quorvel
