#pragma once

#include "model/config_list.h"

#include <QString>
#include <QStringList>

namespace quorvel {

struct ConfigImport {
    bool accepted = false;
    ConfigLimit exceeded = ConfigLimit::none; // why the list was refused when it was too large
};

// What the handling of a finished download needs from the main window.
class DownloadCompletionHost {
public:
    virtual ~DownloadCompletionHost() = default;
    // A plain modal message box with an OK button.
    virtual void showMessage(const QString& text) = 0;
    // The configuration import: accepted, or refused with nothing changed.
    virtual ConfigImport importConfiguration(const QStringList& lines) = 0;
    // The installer's save dialog with suggestedName filled in; the chosen file, or empty when cancelled.
    virtual QString askSaveFileName(const QString& suggestedName) = 0;
    // Opens the saved installer through the desktop; the outcome is not examined.
    virtual void openFile(const QString& fileName) = 0;
};

} // namespace quorvel
