/*
 * Keeps up to two downloaded bodies on disk, a list and its signature, with what a later request
 * needs to ask whether they changed. Each slot is a pair of files: the body, and a text
 * description holding its address, SHA-256 and validators. Saving rewrites both slots; loading
 * finds one by address and returns its body only while the digest still matches.
 */
#include "download/kept_list.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace quorvel {

namespace {

constexpr qint64 LargestKept = qint64(16) << 20; // as large as a list may come
const char* const Slots[] = {"list", "signature"};

QByteArray digestOf(const QByteArray& body) {
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
}

// QSaveFile replaces the target only on commit(), so a failed open or a short write leaves the old
// file as it was.
bool writeFile(const QString& name, const QByteArray& data) {
    QSaveFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

// A header value must not carry a line break into the request.
bool fitsHeader(const QByteArray& value) {
    return !value.contains('\r') && !value.contains('\n');
}

} // namespace

KeptList::KeptList(QString folder)
    : m_folder(std::move(folder)) {}

std::optional<KeptBody> KeptList::load(const QString& url) const {
    for (const char* slot : Slots) {
        QFile meta(m_folder + u'/' + QLatin1String(slot) + QStringLiteral(".meta"));
        if (!meta.open(QIODevice::ReadOnly) || meta.size() > 64 * 1024)
            continue;
        KeptBody kept;
        QByteArray digest;
        for (const QByteArray& line : meta.readAll().split('\n')) {
            // Only the first space separates, so a value may hold more: "last-modified Mon, 01
            // Jan" yields "Mon, 01 Jan".
            const qsizetype space = line.indexOf(' ');
            const QByteArray name = line.left(space);
            const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
            if (name == "url")
                kept.url = QString::fromUtf8(value);
            else if (name == "sha256")
                digest = value;
            else if (name == "etag")
                kept.etag = value;
            else if (name == "last-modified")
                kept.lastModified = value;
        }
        if (kept.url != url)
            continue;
        QFile body(m_folder + u'/' + QLatin1String(slot) + QStringLiteral(".body"));
        // The address has matched, so a damaged slot ends the search with nothing instead of
        // trying the other one.
        if (digest.isEmpty() || !body.open(QIODevice::ReadOnly) || body.size() > LargestKept)
            return std::nullopt;
        kept.body = body.readAll();
        if (digestOf(kept.body) != digest || !fitsHeader(kept.etag) || !fitsHeader(kept.lastModified))
            return std::nullopt;
        return kept;
    }
    return std::nullopt;
}

bool KeptList::save(const KeptBody& list, const std::optional<KeptBody>& signature) const {
    if (!QDir().mkpath(m_folder))
        return false;
    const KeptBody* bodies[] = {&list, signature ? &*signature : nullptr};
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        const QString base = m_folder + u'/' + QLatin1String(Slots[i]);
        // The description goes first: a body without its own description is never read as another's.
        QFile::remove(base + QStringLiteral(".meta"));
        const KeptBody* kept = bodies[i];
        if (!kept) {
            QFile::remove(base + QStringLiteral(".body"));
            continue;
        }
        const QByteArray meta = "url " + kept->url.toUtf8() + "\nsha256 " + digestOf(kept->body) + "\netag " +
                                kept->etag + "\nlast-modified " + kept->lastModified + '\n';
        // The description follows the body, so when the body cannot be written the slot has none
        // and load() passes over it. ok stands last: after a failed list the signature is still
        // written, yet the result stays false.
        ok = writeFile(base + QStringLiteral(".body"), kept->body) &&
             writeFile(base + QStringLiteral(".meta"), meta) && ok;
    }
    return ok;
}

QList<QByteArray> KeptList::conditionalHeaders(const KeptBody& kept) {
    QList<QByteArray> headers;
    // An empty validator, which load() yields for a bare "etag " line, adds no header; with both
    // empty the result is empty.
    if (!kept.etag.isEmpty())
        headers.append("If-None-Match: " + kept.etag);
    if (!kept.lastModified.isEmpty())
        headers.append("If-Modified-Since: " + kept.lastModified);
    return headers;
}

} // namespace quorvel
