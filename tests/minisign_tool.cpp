/*
 * Runs the minisign command-line tool to make a key pair and to sign files for tests. The
 * constructor and sign() only build arguments; both go through run(), which starts the tool by the
 * host runner where there is one and directly otherwise. A failure while making the keys is kept
 * as text, and an empty text means a valid pair.
 */
#include "minisign_tool.h"

#include "host_path.h"
#include "host_process.h"
#include "test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace quorvel::test {

MinisignKeyPair::MinisignKeyPair(const QString& dir, const QString& name)
    : m_publicFile(dir + u'/' + name + QStringLiteral(".pub"))
    , m_secretFile(dir + u'/' + name + QStringLiteral(".key")) {
    // -W makes a secret key without a password, so signing later needs no input.
    run({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), hostPath(m_publicFile),
         QStringLiteral("-s"), hostPath(m_secretFile)},
        &m_error, m_secretFile);
}

QString MinisignKeyPair::publicKeyFile() const {
    return QString::fromLatin1(readFile(m_publicFile));
}

QString MinisignKeyPair::publicKey() const {
    // The comment line comes first, so the key is the last line that is not empty.
    const QStringList lines = publicKeyFile().split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.constLast().trimmed();
}

bool MinisignKeyPair::sign(const QString& file, const SignOptions& options) const {
    QStringList arguments{QStringLiteral("-S"), QStringLiteral("-s"), hostPath(m_secretFile),
                          QStringLiteral("-m"), hostPath(file)};
    if (options.legacy)
        arguments << QStringLiteral("-l");
    if (!options.trustedComment.isEmpty())
        arguments << QStringLiteral("-t") << options.trustedComment;
    // Passes no place for a failure text: the caller learns only whether signing worked.
    return run(arguments, nullptr, file + QStringLiteral(".minisig"));
}

bool MinisignKeyPair::run(const QStringList& arguments, QString* failure, const QString& output) const {
    // A file left from an earlier run must not pass for this one's result, above all where its
    // size decides.
    QFile::remove(output);
    bool ok = false;
    QString why;
    if (HostProcess::available()) {
        HostProcess process;
        // -1: it did not run, or did not end in time.
        const int code = process.start(QStringList{QStringLiteral(QUORVEL_MINISIGN)} + arguments)
                             ? process.waitForExit(30000).value_or(-1)
                             : -1;
        ok = code == 0;
        why = code >= 0 ? QStringLiteral("exit code %1").arg(code) : process.errorText();
    } else {
        QProcess process;
        process.start(QStringLiteral(QUORVEL_MINISIGN), arguments);
        process.closeWriteChannel(); // never waits for a password
        ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit;
#ifdef Q_OS_WIN
        // Under Wine without the host runner the tool is started directly, and Wine reports no exit code of
        // a Unix program: what it wrote tells instead.
        ok = ok && QFileInfo(output).size() > 0;
#else
        ok = ok && process.exitCode() == 0;
#endif
        why = process.errorString() + u' ' + QString::fromLocal8Bit(process.readAllStandardError());
    }
    // Written only on failure, so a text left empty means success.
    if (!ok && failure)
        *failure = QStringLiteral("minisign %1 failed: %2").arg(arguments.join(u' '), why);
    return ok;
}

} // namespace quorvel::test
