#include "platform/wine_starter.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

namespace quorvel::platform {

namespace {

QString toQString(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

class PosixWineStarter final : public WineStarter {
public:
    bool available() const override {
        return !QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty();
    }

    bool start(const std::filesystem::path& prefix, const std::filesystem::path& executable) override {
        const QString wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
        const QFileInfo program(toQString(executable));
        if (wine.isEmpty() || !program.isFile())
            return false;
        QProcess process;
        process.setProgram(wine);
        // Wine takes a Unix path as well as a Windows one; the absolute form keeps it from searching.
        process.setArguments({program.absoluteFilePath()});
        process.setWorkingDirectory(program.absolutePath());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!prefix.empty())
            environment.insert(QStringLiteral("WINEPREFIX"), toQString(prefix));
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        return process.startDetached();
    }
};

} // namespace

std::unique_ptr<WineStarter> createWineStarter() {
    return std::make_unique<PosixWineStarter>();
}

} // namespace quorvel::platform
