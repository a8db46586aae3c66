#pragma once

#include "download/download_completion_host.h"

#include <QMetaObject>
#include <QObject>
#include <QStringList>

#include <functional>

namespace quorvel::test {

// Answers the completion's questions as a test sets them, and remembers what it was asked.
class RecordingHost : public DownloadCompletionHost {
public:
    void showMessage(const QString& text) override { messages << text; }
    ConfigImport importConfiguration(const QStringList& lines) override {
        imported << lines;
        ++imports;
        return {acceptImport, importLimit};
    }
    QString askSaveFileName(const QString& suggestedName) override {
        suggested << suggestedName;
        return saveAs;
    }
    void openFile(const QString& fileName) override { opened << fileName; }
    bool holdConfiguration(const QByteArray& body) override {
        if (holdLists)
            held = body;
        return holdLists;
    }
    SignedListOutcome importHeldConfiguration(const QByteArray& signature) override {
        signatures << signature;
        return {verdict, {verdict == SignedListVerdict::Imported, ConfigLimit::none}, {}};
    }

    QStringList messages;
    QStringList imported;
    int imports = 0;
    bool acceptImport = true;
    ConfigLimit importLimit = ConfigLimit::none; // with acceptImport false: the list was too large
    QStringList suggested;
    QString saveAs;
    QStringList opened;
    bool holdLists = false; // as with a list key configured
    QByteArray held;
    QList<QByteArray> signatures;
    SignedListVerdict verdict = SignedListVerdict::Imported;
};

// Runs the GUI thread's event loop (so idle moments happen, as in the program) until done() holds or
// timeoutMs passed; returns done().
bool runUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// Calls idle() at every idle moment of the GUI thread while it lives.
class IdleHook {
public:
    explicit IdleHook(std::function<void()> idle);
    ~IdleHook();
    IdleHook(const IdleHook&) = delete;
    IdleHook& operator=(const IdleHook&) = delete;

private:
    QMetaObject::Connection m_connection;
};

} // namespace quorvel::test
