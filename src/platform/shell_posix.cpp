/*
 * Opens files and web addresses, and starts programs, through Qt. open() decides by what it is
 * given: a web address goes to the desktop, an executable file is run, and anything else that
 * exists goes to its default handler. Programs are started detached, so a true result says that
 * they started and nothing about how they ended.
 */
#include "shell.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace quorvel::platform {

namespace {

// Other schemes, such as "mailto:", are not recognised and are treated as file names by open().
bool isWebAddress(const QString& text) {
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString toQString(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

class PosixShell final : public Shell {
public:
    bool open(const std::u16string& fileOrAddress) override {
        const QString text = QString::fromStdU16String(fileOrAddress);
        if (text.isEmpty())
            return false;
        if (isWebAddress(text)) {
            const QUrl url(text, QUrl::StrictMode);
            return url.isValid() && !url.host().isEmpty() && QDesktopServices::openUrl(url);
        }
        const QFileInfo info(text);
        if (!info.exists())
            return false;
        // Folders usually carry the execute bit as well; without isFile() they would be run
        // instead of shown.
        if (info.isFile() && info.isExecutable())
            return QProcess::startDetached(info.absoluteFilePath(), {});
        return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
    }

    bool start(const std::filesystem::path& executable,
               const std::vector<std::u16string>& arguments) override {
        if (executable.empty())
            return false;
        QStringList list;
        for (const auto& argument : arguments)
            list.append(QString::fromStdU16String(argument));
        // An absolute path, so that a bare name is never looked up in PATH.
        return QProcess::startDetached(QFileInfo(toQString(executable)).absoluteFilePath(), list);
    }
};

} // namespace

std::unique_ptr<Shell> createSystemShell() {
    return std::make_unique<PosixShell>();
}

} // namespace quorvel::platform
