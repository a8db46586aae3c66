#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <ostream>

// Readable QString values in assertion failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace quorvel::test {

// A private registry hive, XDG folders and home for one test, no $WINEPREFIX and no list key from the
// environment; the previous environment comes back afterwards.
class ScopedTestHome {
public:
    ScopedTestHome();
    ~ScopedTestHome();
    ScopedTestHome(const ScopedTestHome&) = delete;
    ScopedTestHome& operator=(const ScopedTestHome&) = delete;

    QString path(const QString& relative = {}) const { return m_dir.filePath(relative); }
    QString registryFile() const { return path(QStringLiteral("registry.sqlite")); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldRegistry;
    QByteArray m_oldConfig;
    QByteArray m_oldCache;
    bool m_hadCache = false;
    QByteArray m_oldHome;
    std::optional<QByteArray> m_oldWinePrefix;
    std::optional<QByteArray> m_oldListKey;
};

QByteArray readFile(const QString& fileName);
QString testData(const QString& relative);

} // namespace quorvel::test
