#include "module_list_import.h"

#include "download/download_schedule.h"
#include "model/appbuttonlist.h"
#include "model/module_record.h"
#include "platform/registry.h"
#include "settings/server_base_url.h"
#include "ui/signed_list_import.h"
#include "util/safe_registry.h"
#include "util/text.h"

#include <QSet>

namespace quorvel {

ModuleListImport::ModuleListImport(Window window)
    : m_window(std::move(window)) {}

bool ModuleListImport::ImportConfiguration(const QStringList& lines, ConfigLimit* exceeded,
                                           const InstallerOrigin& origin) {
    ConfigTable table = readConfiguration(lines);
    if (table.valid) {
        const int added = addedModuleCount(table);
        if (added > 0 && m_window.modules.Count() + added > MaxModuleCount)
            table.exceeded = ConfigLimit::modules;
    }
    if (exceeded)
        *exceeded = table.exceeded;
    if (!table.valid || table.exceeded != ConfigLimit::none)
        return false;
    TSafeRegistry reg(m_window.registry, platform::RegAccess::Read);
    Fcolumnindices = table.columns;
    Fheaders = table.header;
    const bool keyed = m_window.signedList.keyConfigured();
    const int bucket = m_rolloutBucket ? m_rolloutBucket() : -1;
    bool added = false;
    for (const ConfigRow& row : table.rows) {
        ModuleRecord* entry = m_window.modules.IndexOf(row.appname);
        const bool isNew = entry == nullptr;
        // Held back from this installation for now; the row as it was before stays, and the user's own check
        // takes the whole list.
        if (bucket >= 0 && !rolloutOffers(bucket, row.rollout) &&
            (isNew || VersionLess(entry->knownversion(), row.version)))
            continue;
        if (isNew)
            entry = m_window.AddAppButton(reg, at_unknown, row.appname, i_none, QString());
        entry->setSha256(row.sha256);
        entry->setOrigin(origin);
        entry->setsettings(reg, row.downloadfile, row.registrykey, row.version);
        if (isNew) {
            entry->setIconSha256(row.iconsha256);
            // With a key, only a picture the signed list vouches for by its digest is fetched at all.
            if (!row.iconfile.isEmpty() && (!row.iconsha256.isEmpty() || !keyed))
                m_window.schedule.Add(std::make_unique<Tdownloadscheduleitem>(
                    ServerFileUrl(m_window.serverBaseUrl, row.iconfile), st_icon, entry));
            added = true;
        }
    }
    if (added)
        m_window.ArrangeButtons();
    m_window.RefreshButtons();
    return true;
}

int ModuleListImport::addedModuleCount(const ConfigTable& table) const {
    // Names compare as IndexOf compares them; a set keeps a list at the bounds from costing rows x modules.
    QSet<QString> known;
    for (const auto& entry : m_window.modules)
        known.insert(upperAscii(entry->appname()));
    QSet<QString> added;
    for (const ConfigRow& row : table.rows) {
        const QString name = upperAscii(row.appname);
        if (!known.contains(name))
            added.insert(name);
    }
    return int(added.size());
}

} // namespace quorvel
