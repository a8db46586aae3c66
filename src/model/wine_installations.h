#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <thread>

namespace quorvel {

namespace platform {
class WinePrefix;
}

// The family's tools installed as Windows programs in the user's Wine prefix, found through the prefix's own
// registry the way the hive finds the others.
class WineInstallations : public QObject {
    Q_OBJECT
public:
    // configuredPrefix: the "WinePrefix" setting, empty when there is none.
    explicit WineInstallations(QString configuredPrefix, QObject* parent = nullptr);
    ~WineInstallations() override;
    WineInstallations(const WineInstallations&) = delete;
    WineInstallations& operator=(const WineInstallations&) = delete;

    // Reads the prefix's registry on a thread of its own, so that a large user.reg never holds up the
    // window's start; loaded() follows on this object's thread. Until then find() finds nothing.
    void loadInBackground();
    bool loading() const { return m_loader.joinable(); }

    struct Found {
        QString exepath; // the executable in the Unix file system
        QString prefix;  // the prefix it belongs to
    };
    // The executable that the text value "Path" under Software\<registrykey> in the prefix's user registry
    // names (REG_SZ, or REG_EXPAND_SZ with the prefix's variables), when that is a file. Looked up afresh
    // each time: the prefix may have come or gone, and Wine rewrites its registry file now and then.
    std::optional<Found> find(const QString& registrykey);

    // The prefix in use now; empty when there is none or its folder does not exist.
    QString prefix();
    // Why the configured prefix is not used: it names no folder (it is not replaced by another). Empty when
    // none is configured or it is a folder.
    QString problem();

signals:
    // The background read is over: what find() says may have changed.
    void loaded();

private:
    platform::WinePrefix* currentPrefix();
    void adopt(std::unique_ptr<platform::WinePrefix> prefix);

    QString m_configured;
    std::unique_ptr<platform::WinePrefix> m_prefix;
    std::thread m_loader;
};

} // namespace quorvel
