#pragma once

#include "download/download_completion_host.h"
#include "model/version.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>

namespace quorvel {

class Tappbuttonlist;
class Tdownloadschedulelist;

// The automatic update check: a download of the configuration list through the window's queue that puts
// up no message box. It stands between the queue and the window for every finished download, passing on
// all that is not its own, and hears of every list imported, whoever asked for it. A list that must be
// signed is imported only after its signature has come as a download of its own; that one is quiet too, and
// so are the pictures of the modules the list adds.
class QuietUpdateCheck : public QObject, public DownloadCompletionHost {
    Q_OBJECT
public:
    // window: shows the messages and imports the list. modules: the entries whose states tell what became
    // out of date. All three outlive this object.
    QuietUpdateCheck(Tdownloadschedulelist& schedule, const Tappbuttonlist& modules,
                     DownloadCompletionHost& window, QString listUrl, QObject* parent = nullptr);

    // Queues a quiet list download, unless one of the list is already queued or running: that one's import
    // counts just the same.
    void start();
    // For a check the user starts: true when a quiet one is queued or running. That one is the user's from
    // now on, with the usual messages, and nothing more need be queued.
    bool adoptUserCheck();
    // An error of the downloader: true when it belongs to a quiet check, which keeps it from the user.
    bool takeError(const QString& message);
    // A quiet list download is queued or running.
    bool running() const;
    // The download under way is a quiet one's (its list or signature).
    bool downloading() const { return activeQuietItem() != nullptr; }
    // A list of a quiet check is being imported just now (a staged rollout applies to it).
    bool importingQuietly() const { return m_importingQuietly; }

    // What a quiet download leaves behind when it leaves the queue.
    struct Outcome {
        bool imported = false;
        QString failure;
        qint64 retryAfter = -1;      // seconds the server asked to wait with its answer; -1: nothing asked
        QStringList becameOutOfDate; // "Quorvel Hub 2"
    };

signals:
    // A list was imported, by a quiet check or the user's.
    void imported();
    // A quiet check ended without an import; retryAfter as in Outcome.
    void failed(const QString& reason, qint64 retryAfter);
    // A quiet check found visible modules out of date that were not, or not at that version, before.
    void becameOutOfDate(const QStringList& modules);
    // What a picture that a quiet check's list brought would have said in a message box.
    void told(const QString& message);

private:
    class Item;

    void showMessage(const QString& text) override;
    ConfigImport importConfiguration(const QStringList& lines) override;
    QString askSaveFileName(const QString& suggestedName) override;
    void openFile(const QString& fileName) override;
    bool holdConfiguration(const QByteArray& body) override;
    SignedListOutcome importHeldConfiguration(const QByteArray& signature) override;

    // The quiet download being handled now, unless the user has taken it over.
    Item* activeQuietItem() const;
    // The names of the modules out of date now, with the versions they are out of date against.
    std::map<QString, Tversion> outOfDate() const;
    // After an import: what has become out of date since `before`, for the quiet item.
    void noteImported(Item* item, const std::map<QString, Tversion>& before);
    // The queue fetches a held list's signature as an item of its own: that one is made quiet too.
    void makeSignatureQuiet();
    // The pictures a quiet import queued, at from and after, are made quiet.
    void makePicturesQuiet(int from);
    void ended(const Outcome& outcome);
    // A failure: how long the server asked to be left alone, if it did.
    void noteRetryAfter(Item* item) const;

    Tdownloadschedulelist& m_schedule;
    const Tappbuttonlist& m_modules;
    DownloadCompletionHost& m_window;
    QString m_listUrl;
    bool m_importingQuietly = false;
};

} // namespace quorvel
