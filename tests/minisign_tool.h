#pragma once

#include <QString>
#include <QStringList>

namespace quorvel::test {

// A key pair made by the real minisign tool (no password), and signatures made with it as a publisher
// makes them.
class MinisignKeyPair {
public:
    // Writes dir/name.pub and dir/name.key.
    MinisignKeyPair(const QString& dir, const QString& name);

    bool isValid() const { return m_error.isEmpty(); }
    QString errorText() const { return m_error; }
    // The public key file as minisign wrote it: the "untrusted comment" line, then the key.
    QString publicKeyFile() const;
    // The key's base64 line alone.
    QString publicKey() const;

    struct SignOptions {
        bool legacy = false;    // "Ed" instead of the prehashed "ED"
        QString trustedComment; // minisign's own (with the current time as timestamp) when empty
    };
    // Signs file into file + ".minisig".
    bool sign(const QString& file, const SignOptions& options) const;
    bool sign(const QString& file) const { return sign(file, SignOptions{}); }

private:
    // output: the file the command writes, removed first.
    bool run(const QStringList& arguments, QString* failure, const QString& output) const;

    QString m_publicFile;
    QString m_secretFile;
    QString m_error;
};

} // namespace quorvel::test
