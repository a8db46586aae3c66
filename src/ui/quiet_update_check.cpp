#include "quiet_update_check.h"

#include "download/download_schedule.h"
#include "model/appbutton.h"
#include "model/appbuttonlist.h"
#include "model/version.h"

#include <QPointer>

#include <map>

namespace quorvel {

// A list download of the quiet check. It reports how it went when it leaves the queue, whether the
// download ended, was cancelled or the queue was emptied; after the window's stop handling, so that what it
// tells stands last in the status line.
class QuietUpdateCheck::Item : public Tdownloadscheduleitem {
public:
    Item(const QString& url, QuietUpdateCheck* owner)
        : Tdownloadscheduleitem(url, st_config, nullptr)
        , m_owner(owner) {}
    ~Item() override {
        if (adopted || !m_owner)
            return;
        if (!outcome.imported && outcome.failure.isEmpty())
            outcome.failure = QStringLiteral("download aborted");
        QMetaObject::invokeMethod(
            m_owner.data(), [owner = m_owner, outcome = outcome] { owner->ended(outcome); },
            Qt::QueuedConnection);
    }

    bool adopted = false;
    Outcome outcome;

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
    m_schedule.Add(std::make_unique<Item>(m_listUrl, this));
}

bool QuietUpdateCheck::adoptUserCheck() {
    bool adopted = false;
    for (int i = 0; i < m_schedule.Count(); ++i) {
        if (auto* item = dynamic_cast<Item*>(m_schedule.GetItem(i)); item && !item->adopted) {
            item->adopted = true;
            adopted = true;
        }
    }
    return adopted;
}

bool QuietUpdateCheck::running() const {
    for (int i = 0; i < m_schedule.Count(); ++i) {
        if (auto* item = dynamic_cast<Item*>(m_schedule.GetItem(i)); item && !item->adopted)
            return true;
    }
    return false;
}

QuietUpdateCheck::Item* QuietUpdateCheck::activeQuietItem() const {
    auto* item = dynamic_cast<Item*>(m_schedule.activeitem());
    return item && !item->adopted ? item : nullptr;
}

bool QuietUpdateCheck::takeError(const QString& message) {
    Item* item = activeQuietItem();
    if (!item)
        return false;
    if (item->outcome.failure.isEmpty())
        item->outcome.failure = message;
    return true;
}

void QuietUpdateCheck::showMessage(const QString& text) {
    Item* item = activeQuietItem();
    if (!item) {
        m_window.showMessage(text);
        return;
    }
    // After an import the only message is the one that says so.
    if (!item->outcome.imported && item->outcome.failure.isEmpty())
        item->outcome.failure = text;
}

bool QuietUpdateCheck::importConfiguration(const QStringList& lines) {
    Item* item = activeQuietItem();
    std::map<QString, Tversion> outOfDateBefore;
    for (const auto& entry : m_modules) {
        if (entry->appstate() == as_outofdate)
            outOfDateBefore[entry->appname()] = entry->knownversion();
    }
    const bool ok = m_window.importConfiguration(lines);
    if (!ok)
        return false;
    if (item) {
        item->outcome.imported = true;
        for (const auto& entry : m_modules) {
            if (entry->appstate() != as_outofdate || entry->isHidden())
                continue;
            const auto before = outOfDateBefore.find(entry->appname());
            if (before == outOfDateBefore.end() || before->second != entry->knownversion())
                item->outcome.becameOutOfDate.append(entry->appname() + u' ' +
                                                     VersionToStr(entry->knownversion()));
        }
    }
    emit imported();
    return true;
}

QString QuietUpdateCheck::askSaveFileName(const QString& suggestedName) {
    return m_window.askSaveFileName(suggestedName);
}

void QuietUpdateCheck::openFile(const QString& fileName) {
    m_window.openFile(fileName);
}

void QuietUpdateCheck::ended(const Outcome& outcome) {
    if (!outcome.imported) {
        emit failed(outcome.failure);
        return;
    }
    if (!outcome.becameOutOfDate.isEmpty())
        emit becameOutOfDate(outcome.becameOutOfDate);
}

} // namespace quorvel
