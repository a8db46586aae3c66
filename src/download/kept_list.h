#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quorvel {

// What one address answered, with the validators the server named for it.
struct KeptBody {
    QString url;
    QByteArray body;
    QByteArray etag;
    QByteArray lastModified;
};

// The last configuration list that was accepted, and its signature when it had one, kept in a folder of the
// cache with the validators they came with. The next check asks for them with If-None-Match /
// If-Modified-Since; a 304 is then answered from here, and what is kept goes through the same checks as a
// body that has just arrived. A copy is only given out whole: its digest is kept beside it, so a copy
// cut short or changed on disk reads as missing, and the check asks as if there were none.
class KeptList {
public:
    explicit KeptList(QString folder);

    // The copy of what url answered, when there is one, whole, from that address.
    std::optional<KeptBody> load(const QString& url) const;
    // Keeps list and its signature (none: an unsigned list) in place of the copies before; false when the
    // folder refused them (the check then just cannot be answered from here next time).
    bool save(const KeptBody& list, const std::optional<KeptBody>& signature) const;
    QString folder() const { return m_folder; }

    // The request headers that ask for a body only when it is not the kept one; none without validators.
    static QList<QByteArray> conditionalHeaders(const KeptBody& kept);

private:
    QString m_folder;
};

} // namespace quorvel
