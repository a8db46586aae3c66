/*
 * Gives each test its own environment by pointing process-wide variables into a temporary folder,
 * and offers small file helpers. The constructor saves the old values before it overwrites them,
 * and the destructor puts them back. As the variables are shared by the whole process, two homes
 * alive at once must be nested.
 */
#include "test_support.h"

#include "platform/registry.h"

#include <QDir>
#include <QFile>

namespace quorvel::test {

ScopedTestHome::ScopedTestHome()
    : m_oldRegistry(qgetenv("QUORVEL_REGISTRY"))
    , m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
    , m_oldCache(qgetenv("XDG_CACHE_HOME"))
    , m_hadCache(qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
    , m_oldHome(qgetenv("HOME")) {
    QDir(m_dir.path()).mkpath(QStringLiteral("config"));
    QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    qputenv("QUORVEL_REGISTRY", registryFile().toUtf8());
    qputenv("XDG_CONFIG_HOME", path(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", path(QStringLiteral("cache")).toUtf8());
    qputenv("HOME", path(QStringLiteral("home")).toUtf8());
    // The optional stays empty for an unset variable, so the destructor can tell "unset" from "set
    // but empty"; qgetenv alone returns an empty array for both.
    if (qEnvironmentVariableIsSet("WINEPREFIX"))
        m_oldWinePrefix = qgetenv("WINEPREFIX");
    qunsetenv("WINEPREFIX");
    if (qEnvironmentVariableIsSet("QUORVEL_LIST_PUBLIC_KEY"))
        m_oldListKey = qgetenv("QUORVEL_LIST_PUBLIC_KEY");
    qunsetenv("QUORVEL_LIST_PUBLIC_KEY");
#ifdef Q_OS_WIN
    // The hive named above is a new, empty one; Windows' registry is shared by every home (a throwaway Wine
    // prefix's, for the test run), so a new home starts from the family's keys missing instead.
    platform::openCurrentUserRegistry()->deleteKey(u"Software\\Quorvel");
#endif
}

// m_dir is destroyed after this body, so the variables point away from the folder before it is
// deleted.
ScopedTestHome::~ScopedTestHome() {
    qputenv("QUORVEL_REGISTRY", m_oldRegistry);
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    if (!m_hadCache)
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", m_oldCache);
    qputenv("HOME", m_oldHome);
    if (m_oldWinePrefix)
        qputenv("WINEPREFIX", *m_oldWinePrefix);
    else
        qunsetenv("WINEPREFIX");
    if (m_oldListKey)
        qputenv("QUORVEL_LIST_PUBLIC_KEY", *m_oldListKey);
    else
        qunsetenv("QUORVEL_LIST_PUBLIC_KEY");
}

// A file that cannot be opened reads as empty, so a caller cannot tell it from an empty file.
QByteArray readFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString testData(const QString& relative) {
    return QStringLiteral(QUORVEL_TEST_DATA_DIR "/") + relative;
}

} // namespace quorvel::test
