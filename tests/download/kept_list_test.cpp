/*
 * Checks the store that keeps a downloaded list and its signature on disk between runs. A pair
 * goes in through save, comes back one body at a time through load, keyed by address, and its
 * validators become request headers through conditionalHeaders. The damage cases then edit the
 * stored files behind the store's back and expect load to give nothing for the affected half
 * alone. No request is sent; the addresses serve purely as keys.
 */
#include "download/kept_list.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace quorvel;

namespace {

const QString ListUrl = QStringLiteral("http://127.0.0.1:1/quorvelupdater/Quorvel.txt");
const QString SignatureUrl = ListUrl + QStringLiteral(".minisig");

const KeptBody List{ListUrl, "| Application: | Version: |\r\n| Quorvel Hub | 2 |\r\n", "\"5-6a\"",
                    "Tue, 16 Dec 2025 07:26:40 GMT"};
const KeptBody Signature{SignatureUrl, "untrusted comment: x\nRWQ...\n", "\"7-8b\"", {}};

// Reads the whole file, lets change edit the bytes in memory, then truncates and writes, so a
// shorter result leaves no old tail behind. The function returns void because the ASSERT macros
// need that.
void rewrite(const QString& file, const std::function<void(QByteArray&)>& change) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray data = f.readAll();
    f.close();
    change(data);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

TEST(KeptListTest, GivesBackWhatWasKeptForItsAddressOnly) {
    QTemporaryDir dir;
    const KeptList kept(dir.filePath("kept")); // made when first needed
    EXPECT_FALSE(kept.load(ListUrl)) << "nothing kept yet";
    ASSERT_TRUE(kept.save(List, Signature));

    const auto list = kept.load(ListUrl);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->body, List.body);
    EXPECT_EQ(list->etag, List.etag);
    EXPECT_EQ(list->lastModified, List.lastModified);
    const auto signature = kept.load(SignatureUrl);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->body, Signature.body);
    EXPECT_FALSE(kept.load(QStringLiteral("http://127.0.0.1:2/quorvelupdater/Quorvel.txt")))
        << "another server's validators say nothing about this one";

    EXPECT_EQ(
        KeptList::conditionalHeaders(*list),
        (QList<QByteArray>{"If-None-Match: \"5-6a\"", "If-Modified-Since: Tue, 16 Dec 2025 07:26:40 GMT"}));
    EXPECT_EQ(KeptList::conditionalHeaders(*signature), QList<QByteArray>{"If-None-Match: \"7-8b\""});
    EXPECT_TRUE(KeptList::conditionalHeaders({ListUrl, "x", {}, {}}).isEmpty());

    // An unsigned list accepted later: the old signature must not answer for it.
    KeptBody unsigned_ = List;
    // The longer body keeps the same etag and date, so the comparison below shows that the new
    // body replaced the old one.
    unsigned_.body += "| Orbit | 1 |\r\n";
    ASSERT_TRUE(kept.save(unsigned_, std::nullopt));
    EXPECT_EQ(kept.load(ListUrl)->body, unsigned_.body);
    EXPECT_FALSE(kept.load(SignatureUrl));
}

TEST(KeptListTest, ADamagedCopyIsNoCopy) {
    // Each case spoils one file of the list's pair. Setting d[5] turns "| Appl" into "| AppX" and
    // leaves the length unchanged, so a size check alone would miss it. The stray \r matters
    // because a validator is copied into a header line.
    const struct {
        const char* what;
        const char* file;
        std::function<void(QByteArray&)> change;
    } cases[] = {
        {"body cut short", "list.body", [](QByteArray& d) { d.chop(3); }},
        {"a byte of the body changed", "list.body", [](QByteArray& d) { d[5] = 'X'; }},
        {"body emptied", "list.body", [](QByteArray& d) { d.clear(); }},
        {"digest line lost", "list.meta", [](QByteArray& d) { d.replace("sha256 ", "sha255 "); }},
        {"description emptied", "list.meta", [](QByteArray& d) { d.clear(); }},
        {"a line break in a validator", "list.meta",
         [](QByteArray& d) { d.replace("etag \"5", "etag \r\"5"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case keeps one kind of damage from hiding the effect of the
        // next.
        QTemporaryDir dir;
        const KeptList kept(dir.path());
        ASSERT_TRUE(kept.save(List, Signature));
        rewrite(dir.filePath(c.file), c.change);
        EXPECT_FALSE(kept.load(ListUrl));
        EXPECT_TRUE(kept.load(SignatureUrl)) << "the other copy stands on its own";
    }
    QTemporaryDir dir;
    const KeptList kept(dir.path());
    ASSERT_TRUE(kept.save(List, Signature));
    ASSERT_TRUE(QFile::remove(dir.filePath("list.body")));
    EXPECT_FALSE(kept.load(ListUrl)) << "body missing";
}

} // namespace
