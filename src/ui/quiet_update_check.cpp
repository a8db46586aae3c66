/*
 * Runs list downloads whose results come out as signals in place of message boxes. start() queues
 * an Item; while the queue works on it, errors, messages and imports arrive here and are written
 * into the active Item's outcome. When the Item is destroyed, its destructor posts that outcome to
 * ended(), which emits failed() or becameOutOfDate(). A list held for its signature passes this
 * duty to a second Item, which replaces the queue's own signature item. Messages that belong to no
 * quiet Item go on to the window.
 */
#include "quiet_update_check.h"

#include "download/download_schedule.h"
#include "model/appbuttonlist.h"
#include "model/module_record.h"
#include "model/version.h"

#include <QPointer>

namespace quorvel {

// A list download of the quiet check. It reports how it went when it leaves the queue, whether the
// download ended, was cancelled or the queue was emptied; after the window's stop handling, so that what it
// tells stands last in the status line. A picture that the quiet check's list brought is one too: what it
// would have said is told when it leaves the queue, and does not change the check's outcome.
class QuietUpdateCheck::Item : public Tdownloadscheduleitem {
public:
    Item(const QString& url, Tscheduletype kind, QuietUpdateCheck* owner, ModuleRecord* button = nullptr)
        : Tdownloadscheduleitem(url, kind, button)
        , m_owner(owner) {}
    ~Item() override {
        // An adopted item has already spoken through the window, and a handed-on list has no
        // result yet; reporting either would announce a failure that did not happen.
        if (adopted || handedOn || !m_owner)
            return;
        if (isPicture()) {
            if (!note.isEmpty())
                QMetaObject::invokeMethod(
                    m_owner.data(), [owner = m_owner, note = note] { emit owner->told(note); },
                    Qt::QueuedConnection);
            return;
        }
        // Neither an import nor a message means the item was dropped before it finished, so a
        // cancelled check still ends in failed().
        if (!outcome.imported && outcome.failure.isEmpty())
            outcome.failure = QStringLiteral("download aborted");
        // The outcome is copied because this item is gone by the time the event loop runs the
        // call. The owner is the call's context, so the call is dropped if the owner is destroyed
        // first.
        QMetaObject::invokeMethod(
            m_owner.data(), [owner = m_owner, outcome = outcome] { owner->ended(outcome); },
            Qt::QueuedConnection);
    }

    bool isPicture() const { return scheduletype() == st_icon; }

    bool adopted = false;
    bool handedOn = false; // the list waits for its signature, whose item carries on
    Outcome outcome;
    QString note; // a picture's message

private:
    QPointer<QuietUpdateCheck> m_owner;
};

QuietUpdateCheck::QuietUpdateCheck(Tdownloadschedulelist& schedule, const Tappbuttonlist& modules,
                                   DownloadCompletionHost& window, QString listUrl, QObject* parent)
    : QObject(parent)
    , m_schedule(schedule)
    , m_modules(modules)
    , m_window(window)
    , m_listUrl(std::move(listUrl)) {}

void QuietUpdateCheck::start() {
    for (int i = 0; i < m_schedule.Count(); ++i) {
        if (m_schedule.GetItem(i)->scheduletype() == st_config)
            return;
    }
    m_schedule.Add(std::make_unique<Item>(m_listUrl, st_config, this));
}

bool QuietUpdateCheck::adoptUserCheck() {
    bool adopted = false;
    for (int i = 0; i < m_schedule.Count(); ++i) {
        // Signature items count as well as lists, so a check that is already waiting for its
        // signature can be taken over too. From then on activeQuietItem() no longer returns the
        // item, and its messages reach the window.
        if (auto* item = dynamic_cast<Item*>(m_schedule.GetItem(i));
            item && !item->isPicture() && !item->adopted) {
            item->adopted = true;
            adopted = true;
        }
    }
    return adopted;
}

bool QuietUpdateCheck::running() const {
    for (int i = 0; i < m_schedule.Count(); ++i) {
        if (auto* item = dynamic_cast<Item*>(m_schedule.GetItem(i));
            item && !item->isPicture() && !item->adopted)
            return true;
    }
    return false;
}

// Null when nothing is active, when the active item is not a quiet one, or when the user has
// adopted it. Callers take null to mean that the window is to be treated as usual.
QuietUpdateCheck::Item* QuietUpdateCheck::activeQuietItem() const {
    auto* item = dynamic_cast<Item*>(m_schedule.activeitem());
    return item && !item->adopted ? item : nullptr;
}

bool QuietUpdateCheck::takeError(const QString& message) {
    Item* item = activeQuietItem();
    if (!item)
        return false;
    if (item->isPicture()) {
        if (item->note.isEmpty())
            item->note = message;
        return true;
    }
    // The first failure is kept, as later errors tend to follow from it. The error is still taken,
    // so the caller shows no box for it.
    if (item->outcome.failure.isEmpty())
        item->outcome.failure = message;
    noteRetryAfter(item);
    return true;
}

void QuietUpdateCheck::showMessage(const QString& text) {
    Item* item = activeQuietItem();
    if (!item) {
        m_window.showMessage(text);
        return;
    }
    if (item->isPicture()) {
        item->note = text;
        return;
    }
    // After an import the only message is the one that says so.
    if (!item->outcome.imported && item->outcome.failure.isEmpty()) {
        item->outcome.failure = text;
        noteRetryAfter(item);
    }
}

// Has to run while the queue still has the grabber that got the answer; without one, retryAfter
// stays at -1.
void QuietUpdateCheck::noteRetryAfter(Item* item) const {
    if (const THttpUrlGrabber* grabber = m_schedule.grabber())
        item->outcome.retryAfter = grabber->retryAfterSeconds();
}

// A snapshot to be taken before an import, since the import changes the entries. Hidden modules
// are included, so one that was already out of date and is merely shown again is not reported as
// new.
std::map<QString, Tversion> QuietUpdateCheck::outOfDate() const {
    std::map<QString, Tversion> modules;
    for (const auto& entry : m_modules) {
        if (entry->appstate() == as_outofdate)
            modules[entry->appname()] = entry->knownversion();
    }
    return modules;
}

// Runs for the user's imports too, with a null item: then just the signal is sent.
void QuietUpdateCheck::noteImported(Item* item, const std::map<QString, Tversion>& before) {
    if (item && !item->isPicture()) {
        item->outcome.imported = true;
        for (const auto& entry : m_modules) {
            if (entry->appstate() != as_outofdate || entry->isHidden())
                continue;
            // With A at 2 in the snapshot, A still at 2 is passed over, while A at 3 is listed as
            // "A 3"; a module that was not in the snapshot is listed too.
            const auto was = before.find(entry->appname());
            if (was == before.end() || was->second != entry->knownversion())
                item->outcome.becameOutOfDate.append(entry->appname() + u' ' +
                                                     VersionToStr(entry->knownversion()));
        }
    }
    emit imported();
}

ConfigImport QuietUpdateCheck::importConfiguration(const QStringList& lines) {
    Item* item = activeQuietItem();
    const std::map<QString, Tversion> before = outOfDate();
    // The import may queue pictures behind what is there: with 3 items now, the new ones start at
    // index 3. Counting after the import would miss them.
    const int queued = m_schedule.Count();
    // Set just for the length of the window's call, so that code running inside it can ask
    // importingQuietly().
    m_importingQuietly = item != nullptr;
    const ConfigImport result = m_window.importConfiguration(lines);
    m_importingQuietly = false;
    if (result.accepted) {
        if (item)
            makePicturesQuiet(queued);
        noteImported(item, before);
    }
    return result;
}

void QuietUpdateCheck::makePicturesQuiet(int from) {
    for (int i = from; i < m_schedule.Count(); ++i) {
        Tdownloadscheduleitem* item = m_schedule.GetItem(i);
        // The replacement keeps the address and the module's entry, so the picture still reaches
        // its module; only its messages change course.
        if (item->scheduletype() == st_icon && !dynamic_cast<Item*>(item))
            m_schedule.SetItem(i, std::make_unique<Item>(item->url(), st_icon, this, item->Button()));
    }
}

bool QuietUpdateCheck::holdConfiguration(const QByteArray& body) {
    if (!m_window.holdConfiguration(body))
        return false;
    if (Item* item = activeQuietItem()) {
        // Without this the list's item, which has neither import nor failure, would report an
        // aborted download while the signature is still being fetched.
        item->handedOn = true;
        // The queue puts the signature's item in line when this returns, before the list's own leaves.
        QMetaObject::invokeMethod(this, &QuietUpdateCheck::makeSignatureQuiet, Qt::QueuedConnection);
    }
    return true;
}

// Takes over the reporting that the handed-on list gave up. If no signature item is found, it has
// to call ended() itself, because no item is left that would tell of the failure.
void QuietUpdateCheck::makeSignatureQuiet() {
    for (int i = 0; i < m_schedule.Count(); ++i) {
        Tdownloadscheduleitem* item = m_schedule.GetItem(i);
        if (item->scheduletype() == st_signature && !dynamic_cast<Item*>(item)) {
            // Not started yet: the list's item is still in the queue ahead of it.
            m_schedule.SetItem(i, std::make_unique<Item>(item->url(), st_signature, this));
            return;
        }
    }
    // The queue was emptied meanwhile (the list's download was cancelled).
    ended({false, QStringLiteral("download aborted"), -1, {}});
}

SignedListOutcome QuietUpdateCheck::importHeldConfiguration(const QByteArray& signature) {
    Item* item = activeQuietItem();
    const std::map<QString, Tversion> before = outOfDate();
    const int queued = m_schedule.Count();
    m_importingQuietly = item != nullptr;
    const SignedListOutcome outcome = m_window.importHeldConfiguration(signature);
    m_importingQuietly = false;
    // Both conditions are needed before anything is noted. Otherwise the signature's item keeps
    // imported false, and its destructor reports a failure.
    if (outcome.verdict == SignedListVerdict::Imported && outcome.import.accepted) {
        if (item)
            makePicturesQuiet(queued);
        noteImported(item, before);
    }
    return outcome;
}

QString QuietUpdateCheck::askSaveFileName(const QString& suggestedName) {
    return m_window.askSaveFileName(suggestedName);
}

void QuietUpdateCheck::openFile(const QString& fileName) {
    m_window.openFile(fileName);
}

// An import that made nothing new out of date ends without a signal here; imported() was already
// sent by noteImported.
void QuietUpdateCheck::ended(const Outcome& outcome) {
    if (!outcome.imported) {
        emit failed(outcome.failure, outcome.retryAfter);
        return;
    }
    if (!outcome.becameOutOfDate.isEmpty())
        emit becameOutOfDate(outcome.becameOutOfDate);
}

} // namespace quorvel
