#pragma once

#include <QString>
#include <QStringList>

namespace quorvel {

// What the handling of a finished download needs from the main window.
class DownloadCompletionHost {
public:
    virtual ~DownloadCompletionHost() = default;
    // A plain modal message box with an OK button.
    virtual void showMessage(const QString& text) = 0;
    // The configuration import; true when the list was accepted.
    virtual bool importConfiguration(const QStringList& lines) = 0;
    // The installer's save dialog with suggestedName filled in; the chosen file, or empty when cancelled.
    virtual QString askSaveFileName(const QString& suggestedName) = 0;
    // Opens the saved installer through the desktop; the outcome is not examined.
    virtual void openFile(const QString& fileName) = 0;
};

} // namespace quorvel
