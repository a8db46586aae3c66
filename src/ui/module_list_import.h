#pragma once

#include "model/catalogue.h"
#include "model/config_list.h"
#include "model/installer_origin.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace quorvel {

class SignedListImport;
class TSafeRegistry;
class ModuleRecord;
class Tappbuttonlist;
class Tdownloadschedulelist;

namespace platform {
class Registry;
}

// Applies a configuration list to the modules: a button for each new one, whose picture is queued, and
// the list's addresses, digests and versions for every one listed.
class ModuleListImport {
public:
    // What it works with; all of it outlives this object.
    struct Window {
        Tappbuttonlist& modules;
        platform::Registry& registry;
        const SignedListImport& signedList;
        Tdownloadschedulelist& schedule;
        QString serverBaseUrl; // where the pictures are fetched from
        // The window's own.
        std::function<ModuleRecord*(TSafeRegistry& reg, Tapptype apptype, const QString& appname,
                                    embeddedicons icon, const QString& hint)>
            AddAppButton;
        std::function<void()> ArrangeButtons;
        std::function<void()> RefreshButtons;
    };

    explicit ModuleListImport(Window window);

    // Gives the installation's rollout bucket while an automatic check imports, -1 otherwise: a row whose
    // rollout share leaves the bucket out then brings no newer version (nor a new module).
    void setRolloutBucket(std::function<int()> bucket) { m_rolloutBucket = std::move(bucket); }

    // exceeded, when given, tells which bound a list too large broke; origin: where the rows' addresses
    // and digests come from.
    bool ImportConfiguration(const QStringList& lines, ConfigLimit* exceeded, const InstallerOrigin& origin);

    // What the last list accepted had: its columns' positions and its header line.
    const Tcolumnindices& columnindices() const { return Fcolumnindices; }
    const QString& headers() const { return Fheaders; }

private:
    int addedModuleCount(const ConfigTable& table) const;

    Window m_window;
    std::function<int()> m_rolloutBucket;
    Tcolumnindices Fcolumnindices{};
    QString Fheaders;
};

} // namespace quorvel
