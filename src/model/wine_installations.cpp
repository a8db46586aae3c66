/*
 * Finds the executables of modules installed in a Wine prefix through that prefix's user registry.
 * loadInBackground can read the registry ahead on a thread, which hands the finished prefix to
 * adopt() on the object's own thread; m_prefix is used only there and needs no lock. Later calls
 * go through currentPrefix(), which locates the prefix again each time and keeps the object while
 * the folder is the same.
 */
#include "wine_installations.h"

#include "platform/registry.h"
#include "platform/wine_prefix.h"

#include <QFileInfo>

namespace quorvel {

namespace {

QString toQString(const std::filesystem::path& path) {
    return QFileInfo(path).filePath();
}

} // namespace

WineInstallations::WineInstallations(QString configuredPrefix, QObject* parent)
    : QObject(parent)
    , m_configured(std::move(configuredPrefix)) {}

WineInstallations::~WineInstallations() {
    // The thread holds a pointer to this object, and destroying a std::thread that is still
    // joinable would end the program.
    if (m_loader.joinable())
        m_loader.join(); // its result, queued for this object, goes with it
}

void WineInstallations::loadInBackground() {
    if (m_loader.joinable())
        return;
    const auto located = platform::locateWinePrefix(m_configured.toStdU16String());
    std::error_code error;
    // With no folder to read, no thread starts and loaded() does not follow; find() is usable at
    // once.
    if (!located || !std::filesystem::is_directory(*located, error))
        return;
    m_loader = std::thread([this, root = *located] {
        // The shared pointer lets the queued lambda be copied, which one holding the unique
        // pointer itself could not be.
        auto prefix = std::make_shared<std::unique_ptr<platform::WinePrefix>>(
            std::make_unique<platform::WinePrefix>(root));
        (*prefix)->userRegistry();
        QMetaObject::invokeMethod(
            this, [this, prefix] { adopt(std::move(*prefix)); }, Qt::QueuedConnection);
    });
}

void WineInstallations::adopt(std::unique_ptr<platform::WinePrefix> prefix) {
    // The thread has nothing left to do after queuing this call, so the wait is short. Joining
    // also turns loading() false, which must happen before loaded() so that a slot calling find()
    // gets an answer.
    m_loader.join();
    // Read as it was then; a user.reg changed since is read again by the next find().
    m_prefix = std::move(prefix);
    emit loaded();
}

platform::WinePrefix* WineInstallations::currentPrefix() {
    const auto located = platform::locateWinePrefix(m_configured.toStdU16String());
    // Passing an error code makes a folder that cannot be examined count as missing instead of
    // throwing.
    std::error_code error;
    if (!located || !std::filesystem::is_directory(*located, error)) {
        m_prefix.reset();
        return nullptr;
    }
    // The returned pointer belongs to m_prefix and holds only until a later call replaces or drops
    // it.
    if (!m_prefix || m_prefix->root() != *located)
        m_prefix = std::make_unique<platform::WinePrefix>(*located);
    return m_prefix.get();
}

QString WineInstallations::problem() {
    if (m_configured.isEmpty() || currentPrefix())
        return {};
    return QStringLiteral("The Wine prefix \"%1\" of the \"WinePrefix\" setting is not a folder.")
        .arg(m_configured);
}

QString WineInstallations::prefix() {
    const platform::WinePrefix* current = currentPrefix();
    return current ? toQString(current->root()) : QString();
}

std::optional<WineInstallations::Found> WineInstallations::find(const QString& registrykey) {
    // Gives up rather than waiting for the loader, which would hold up the window.
    if (loading())
        return std::nullopt;
    platform::WinePrefix* prefix = currentPrefix();
    platform::Registry* registry = prefix ? prefix->userRegistry() : nullptr;
    if (!registry)
        return std::nullopt;
    const auto key = registry->openKey((QStringLiteral("Software\\") + registrykey).toStdU16String(),
                                       platform::RegAccess::Read);
    const auto value = key ? key->readValue(u"Path") : std::nullopt;
    if (!value || value->text.empty())
        return std::nullopt;
    std::u16string windowsPath;
    // A REG_SZ is taken literally, percent signs included; only REG_EXPAND_SZ has its variables
    // replaced, and other types are refused.
    if (value->type == platform::REG_TYPE_SZ)
        windowsPath = value->text;
    else if (value->type == 2) // REG_EXPAND_SZ
        windowsPath = prefix->expandEnvironmentStrings(value->text);
    else
        return std::nullopt;
    const auto file = prefix->unixPath(windowsPath);
    if (!file)
        return std::nullopt;
    const QString exepath = toQString(*file);
    // The registry entry can outlive the program, and a folder does not count as an executable.
    if (!QFileInfo(exepath).isFile())
        return std::nullopt;
    return Found{exepath, toQString(prefix->root())};
}

} // namespace quorvel
