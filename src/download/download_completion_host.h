#pragma once

#include "model/config_list.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorvel {

struct ConfigImport {
    bool accepted = false;
    ConfigLimit exceeded = ConfigLimit::none; // why the list was refused when it was too large
};

// The outcome of a list that had to be signed.
enum class SignedListVerdict {
    Imported,  // signed with a trusted key, not older than the last one, and accepted by the import
    Rejected,  // signed, but the import rejected it (import.exceeded says whether it was too large)
    NotSigned, // no signature, a malformed one, or one that no trusted key made
    Older,     // older than the list accepted before
    Expired,   // past the expiry its publisher signed into it
};

struct SignedListOutcome {
    SignedListVerdict verdict = SignedListVerdict::NotSigned;
    ConfigImport import; // the import's own result, when the signature let it run
    QString note; // a line for the user beside the verdict: why no key could check it, what was not saved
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

    // When lists must be signed, the host keeps the list's bytes and returns true; the queue then fetches
    // the signature next, and the list is imported only by importHeldConfiguration.
    virtual bool holdConfiguration(const QByteArray& body) {
        (void)body;
        return false;
    }
    // The signature of the held list arrived; empty when the server had none.
    virtual SignedListOutcome importHeldConfiguration(const QByteArray& signature) {
        (void)signature;
        return {};
    }
};

} // namespace quorvel
