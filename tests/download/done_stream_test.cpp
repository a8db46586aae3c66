/*
 * Hands finished download bodies to the download queue without any network and checks what the
 * user would see, what is imported and which files remain. The fixture plays the grabber: it
 * reports progress, then passes a stream to DoneStream, and a recording host stands in for
 * dialogs, import and opening. The request at the head of the queue decides how a body is treated,
 * and it stays there afterwards, so a test can hand over several bodies for one request. The last
 * tests use TempDownloadFile directly, for moving across file systems and for file modes.
 */
#include "download/download_schedule.h"
#include "download/temp_download_file.h"

#include "download_test_support.h"
#include "model/module_record.h"
#include "test_support.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

const QString NetworkError = QStringLiteral("Network error or file downloading error!");
const QString Missing = QStringLiteral("Empty or missing download file!");
const QString Imported = QStringLiteral("Configuration successfully imported.");
const QString Rejected = QStringLiteral("Error in configuration file or download error!");
const QString Failed = QStringLiteral("Download failed");
const QString ChecksumFailed =
    QStringLiteral("Download failed: the file does not match the checksum in the configuration list.");

// A page of exactly size bytes holding marker somewhere after its start.
QByteArray pageOf(int size, const QByteArray& marker) {
    // The fixed markup takes 40 bytes, so size must be at least 40 plus the marker's length. With
    // "404 Not Found" (13 bytes) and a size of 1024, 971 blanks are added.
    QByteArray page = "<html><head><title>" + marker + "</title></head><body>";
    page += QByteArray(size - page.size(), ' ');
    return page;
}

// A queue (on a grabber that never runs) with one request at its head, and a body to hand over.
class DoneStreamTest : public ::testing::Test {
protected:
    DoneStreamTest() {
        QImage generic(64, 64, QImage::Format_RGB32);
        generic.fill(Qt::blue);
        m_button = std::make_unique<ModuleRecord>(at_unknown, QStringLiteral("Tool"), generic);
        // Percent-encoded on purpose: the installer tests expect the suggested file name to come
        // from here, decoded, and not from the request's URL.
        m_button->setDownloadpath(QStringLiteral("quorvel/dl/Tool%20Setup.exe"));
        m_queue.setCompletionHost(&m_host);
        m_host.saveAs = m_dir.filePath(QStringLiteral("saved.exe"));
    }

    void request(Tscheduletype type) {
        // A list request belongs to no module; the other kinds get a plain pointer to the
        // fixture's record, which the fixture keeps owning.
        m_queue.Add(std::make_unique<Tdownloadscheduleitem>(QStringLiteral("http://127.0.0.1:1/pic.jpg"),
                                                            type,
                                                            type == st_config ? nullptr : m_button.get()));
    }

    // The body as the grabber hands it over, after a chunk with data arrived when started is true.
    void done(const QByteArray& body, bool started = true, int httpStatus = 200) {
        bool proceed = true;
        // The extra byte keeps "data arrived" apart from "the body is empty": an empty body with
        // started set reports 1 byte, while started unset reports 0 whatever the body holds.
        m_queue.Progress(nullptr, started ? body.size() + 1 : 0, 0, {}, proceed);
        QByteArray bytes = body;
        QBuffer stream(&bytes);
        stream.open(QIODevice::ReadOnly);
        stream.seek(bytes.size()); // the handling rewinds it itself
        m_queue.DoneStream(nullptr, &stream, bytes.size(), {}, httpStatus);
    }

    QStringList filesInDir() const {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir m_dir;
    // Declared before the queue and so destroyed after it, because queued requests point to this
    // record.
    std::unique_ptr<ModuleRecord> m_button;
    THttpUrlGrabber m_grabber;
    // Takes the grabber's address, so the grabber has to be declared first.
    Tdownloadschedulelist m_queue{&m_grabber};
    test::RecordingHost m_host;
};

TEST_F(DoneStreamTest, ChecksBeforeTheKindInOrder) {
    // The rows pin the order of the checks: no data arrived wins over everything, then come the
    // empty body, the error status and the small not-found page. The limits are tested from both
    // sides: 1024 bytes with the marker is a missing file but 1025 goes on to the import, and
    // status 399 passes where 404 does not.
    const struct {
        const char* name;
        QByteArray body;
        bool started;
        int httpStatus;
        QStringList messages;
        int imports;
    } cases[] = {
        {"no data arrived", "Name|Version", false, 200, {NetworkError}, 0},
        {"no data arrived, empty", "", false, 200, {NetworkError}, 0},
        {"empty body", "", true, 200, {Missing}, 0},
        {"1024 bytes with the marker", pageOf(1024, "404 Not Found"), true, 200, {Missing}, 0},
        {"marker in lower case", pageOf(300, "error 404 not found here"), true, 200, {Missing}, 0},
        {"marker after blanks", "\r\n  404 NOT FOUND  \r\n", true, 200, {Missing}, 0},
        {"1025 bytes with the marker", pageOf(1025, "404 Not Found"), true, 200, {Rejected}, 1},
        {"marker split by a line break", "404 NOT\nFOUND", true, 200, {Rejected}, 1},
        {"one byte", "x", true, 200, {Rejected}, 1},
        {"error status, large page", QByteArray(5000, 'x'), true, 404, {Missing}, 0},
        {"error status, small page", "Gone", true, 410, {Missing}, 0},
        {"server error", QByteArray(2000, 'x'), true, 500, {Missing}, 0},
        {"redirect status left over", "x", true, 399, {Rejected}, 1},
    };
    // With the import refusing everything, Rejected and a count of 1 prove that a body got past
    // the checks; the earlier messages go with a count of 0.
    m_host.acceptImport = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_host.messages.clear();
        m_host.imports = 0;
        // The requests pile up behind the first one, which does no harm here as they are all of
        // the same kind.
        request(st_config);
        done(c.body, c.started, c.httpStatus);
        EXPECT_TRUE(m_queue.downloadComplete());
        EXPECT_EQ(m_host.messages, c.messages);
        EXPECT_EQ(m_host.imports, c.imports);
    }
}

TEST_F(DoneStreamTest, EmptyQueueOnlySetsTheFlag) {
    // Nothing was requested, so there is no kind to treat the body by and no message to show.
    done("content");
    EXPECT_TRUE(m_queue.downloadComplete());
    EXPECT_TRUE(m_host.messages.isEmpty());
}

TEST_F(DoneStreamTest, ConfigurationListIsDecodedAndImported) {
    request(st_config);
    // The input has a byte order mark, both line endings and a two-byte UTF-8 letter; the host
    // must get two clean lines with the mark gone and the letter decoded.
    done("\xEF\xBB\xBFName|Version\r\nCaf\xC3\xA9|1.0\n");
    EXPECT_EQ(m_host.messages, QStringList{Imported});
    EXPECT_EQ(m_host.imported, (QStringList{"Name|Version", QStringLiteral("Caf\u00e9|1.0")}));

    m_host.acceptImport = false;
    m_host.messages.clear();
    // Goes to the same list request, still at the head; only the host's answer has changed.
    done("anything");
    EXPECT_EQ(m_host.messages, QStringList{Rejected});
}

TEST_F(DoneStreamTest, HeldListIsFollowedByItsSignatureWhoseVerdictIsShown) {
    // A host that holds lists gets the raw bytes, line ending included, and imports nothing until
    // the signature has arrived.
    m_host.holdLists = true;
    m_queue.Add(
        std::make_unique<Tdownloadscheduleitem>("http://127.0.0.1:1/q/Quorvel.txt", st_config, nullptr));
    request(st_icon); // queued behind the list before the list arrived
    done("Name|Version\r\n");
    EXPECT_EQ(m_host.held, "Name|Version\r\n");
    EXPECT_EQ(m_host.imports, 0);
    EXPECT_TRUE(m_host.messages.isEmpty());
    // The handled list is still item 0. The signature request goes in at 1, which pushes the
    // waiting picture from 1 to 2.
    ASSERT_EQ(m_queue.Count(), 3);
    EXPECT_EQ(m_queue.GetItem(1)->url(), "http://127.0.0.1:1/q/Quorvel.txt.minisig");
    EXPECT_EQ(m_queue.GetItem(1)->scheduletype(), st_signature);
    EXPECT_EQ(m_queue.GetItem(2)->scheduletype(), st_icon) << "the signature comes first";

    // Each verdict has its own message. In the last two rows the body is a not-found answer, so
    // the host is given an empty signature instead of the page, yet it is still asked for its
    // verdict.
    const struct {
        const char* name;
        QByteArray body;
        int httpStatus;
        SignedListVerdict verdict;
        QByteArray signature; // as handed to the host
        QString message;
    } cases[] = {
        {"imported", "sig", 200, SignedListVerdict::Imported, "sig", Imported},
        {"rejected by the import", "sig", 200, SignedListVerdict::Rejected, "sig", Rejected},
        {"not signed", "sig", 200, SignedListVerdict::NotSigned, "sig",
         "The configuration list is not signed with the Quorvel key. Nothing was imported."},
        {"older", "sig", 200, SignedListVerdict::Older, "sig",
         "The configuration list is older than the one imported before. Nothing was imported."},
        {"404 is no signature", "<html>404 Not Found</html>", 404, SignedListVerdict::NotSigned, "",
         "The configuration list is not signed with the Quorvel key. Nothing was imported."},
        {"not-found page is no signature", pageOf(500, "404 Not Found"), 200, SignedListVerdict::NotSigned,
         "", "The configuration list is not signed with the Quorvel key. Nothing was imported."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_host.messages.clear();
        m_host.signatures.clear();
        m_host.verdict = c.verdict;
        // Replaces the finished list at the head, since DoneStream treats a body by the head's
        // kind.
        m_queue.SetItem(0, std::make_unique<Tdownloadscheduleitem>("http://127.0.0.1:1/q/Quorvel.txt.minisig",
                                                                   st_signature, nullptr));
        done(c.body, true, c.httpStatus);
        // Comparing the whole list also proves that the host was asked exactly once per body.
        EXPECT_EQ(m_host.signatures, QList<QByteArray>{c.signature});
        EXPECT_EQ(m_host.messages, QStringList{c.message});
    }
}

TEST_F(DoneStreamTest, PictureReplacesTheModulesPictureOrIsReported) {
    request(st_icon);
    // One byte above the small-page limit, so the page passes the common checks and fails only as
    // a picture.
    done(pageOf(1025, "404 Not Found"));
    EXPECT_EQ(m_host.messages,
              QStringList{"Could not download new icon file\rhttp://127.0.0.1:1/pic.jpg.\rTry again later."});
    EXPECT_FALSE(m_button->IconDownloaded());

    m_host.messages.clear();
    const QByteArray jpeg = test::readFile(test::testData(QStringLiteral("jpeg/baseline_200x150.jpg")));
    ASSERT_FALSE(jpeg.isEmpty());
    // A second body for the same request: the failure before it must not keep a good picture from
    // being taken.
    done(jpeg);
    EXPECT_TRUE(m_host.messages.isEmpty());
    EXPECT_TRUE(m_button->IconDownloaded());
    // The record keeps the JPEG's bytes as they came, not a re-encoded picture.
    EXPECT_EQ(m_button->jpegData(), jpeg);
}

TEST_F(DoneStreamTest, InstallerIsSavedWholeAndOpened) {
    // The result is 70002 bytes, with bytes above 0x7F, so a shortened or text-converted copy
    // would not compare equal.
    const QByteArray installer = QByteArray("MZ") + QByteArray(70000, '\x90');
    request(st_download);
    done(installer);
    EXPECT_EQ(m_host.suggested, QStringList{"Tool Setup.exe"});
    EXPECT_EQ(test::readFile(m_host.saveAs), installer);
    EXPECT_EQ(m_host.opened, QStringList{m_host.saveAs});
    EXPECT_TRUE(m_host.messages.isEmpty());
    // The listing includes hidden files, so a temporary file left beside the saved one would show
    // up.
    EXPECT_EQ(filesInDir(), QStringList{"saved.exe"});

    // An existing file of that name is replaced; a page above the small-page size is an installer too.
    const QByteArray page = pageOf(1025, "404 Not Found");
    done(page);
    EXPECT_EQ(test::readFile(m_host.saveAs), page);
    // The list of opened files was not cleared, so 2 means one opening for each of the two bodies.
    EXPECT_EQ(m_host.opened.size(), 2);
}

TEST_F(DoneStreamTest, CancelledSaveDialogSavesAndShowsNothing) {
    request(st_download);
    // An empty path is how the host reports a cancelled dialog.
    m_host.saveAs.clear();
    done("MZ installer");
    // The user was asked once; what follows shows that the answer ended the matter without a
    // message.
    EXPECT_EQ(m_host.suggested.size(), 1);
    EXPECT_TRUE(m_host.messages.isEmpty());
    EXPECT_TRUE(m_host.opened.isEmpty());
    EXPECT_TRUE(filesInDir().isEmpty());
}

TEST_F(DoneStreamTest, InstallerThatCannotBeWrittenIsReportedAndLeavesNothing) {
    request(st_download);
    // A folder under the target's name makes the second target unwritable. The first fails because
    // its parent folder does not exist.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("taken.exe")));
    for (const QString& target :
         {m_dir.filePath(QStringLiteral("missing/setup.exe")), m_dir.filePath(QStringLiteral("taken.exe"))}) {
        SCOPED_TRACE(target.toStdString());
        m_host.messages.clear();
        m_host.saveAs = target;
        done("MZ installer");
        EXPECT_EQ(m_host.messages, QStringList{Failed});
        EXPECT_TRUE(m_host.opened.isEmpty());
        // Lists files only, so the folder taken.exe does not count.
        EXPECT_TRUE(filesInDir().isEmpty());
    }
}

TEST_F(DoneStreamTest, InstallerMustMatchTheListsDigest) {
    const QByteArray installer = "MZ the real installer";
    // The digest is the SHA-256 of the whole body as 64 lower-case hex digits.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
    request(st_download);

    m_button->setSha256(digest);
    // Starts with the same "MZ" as the real installer, so it is the digest alone that turns it
    // away.
    done("MZ something else");
    EXPECT_EQ(m_host.messages, QStringList{ChecksumFailed});
    EXPECT_TRUE(m_host.suggested.isEmpty()) << "checked before anyone is asked for a file name";
    EXPECT_TRUE(m_host.opened.isEmpty());
    EXPECT_TRUE(filesInDir().isEmpty());

    m_host.messages.clear();
    m_button->setSha256(digest.toUpper()); // compared without regard to the letter case of hex digits
    done(installer);
    EXPECT_TRUE(m_host.messages.isEmpty());
    EXPECT_EQ(test::readFile(m_host.saveAs), installer);
    EXPECT_EQ(m_host.opened, QStringList{m_host.saveAs});
}

// An installer as the grabber hands it over: the download's own file, with the digest computed on the way.
TEST_F(DoneStreamTest, DownloadedFileIsMovedIntoPlaceAndItsDigestUsed) {
    // Kept apart from the folder of saved files, so leftovers of the download and of the saving
    // can be checked separately.
    QTemporaryDir downloads;
    // 3145730 bytes, which the loop below appends in 32 pieces: 31 of 100000 and a last one of
    // 45730.
    const QByteArray installer = QByteArray("MZ") + QByteArray(3 << 20, '\x90');
    // Returns the file still owned, so it outlives DoneStream, which gets only a plain pointer.
    // The callers' reset then destroys it, and the download folder is checked after that.
    const auto handOver = [&](const QByteArray& bytes) {
        QString error;
        std::unique_ptr<TempDownloadFile> file = TempDownloadFile::create(downloads.path(), error);
        EXPECT_TRUE(file) << error.toStdString();
        // EXPECT_TRUE does not stop the function, and ASSERT_TRUE cannot be used in one that
        // returns a value, so a failed creation has to leave by hand.
        if (!file)
            return std::unique_ptr<TempDownloadFile>();
        for (qsizetype at = 0; at < bytes.size(); at += 100000)
            EXPECT_TRUE(file->append(bytes.constData() + at, std::min<qint64>(100000, bytes.size() - at)));
        bool proceed = true;
        m_queue.Progress(nullptr, bytes.size(), bytes.size(), {}, proceed);
        m_queue.DoneStream(nullptr, file.get(), bytes.size(), {}, 200);
        return file;
    };
    const auto downloadsLeft = [&] {
        return QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    };
    request(st_download);
    m_button->setSha256(
        QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex()));

    // The refused file must be gone from the download folder once its object is destroyed, and
    // must never have reached the chosen folder.
    handOver("MZ another file").reset();
    EXPECT_EQ(m_host.messages, QStringList{ChecksumFailed});
    EXPECT_TRUE(filesInDir().isEmpty());
    EXPECT_TRUE(downloadsLeft().isEmpty());

    m_host.messages.clear();
    handOver(installer).reset();
    EXPECT_TRUE(m_host.messages.isEmpty());
    // The content is compared as well, because a moved file could still lack its last piece.
    EXPECT_EQ(test::readFile(m_host.saveAs), installer);
    EXPECT_EQ(m_host.opened, QStringList{m_host.saveAs});
    EXPECT_EQ(filesInDir(), QStringList{"saved.exe"});
    EXPECT_TRUE(downloadsLeft().isEmpty()) << "moved, not copied";

    // Cancelled save dialog and a target that cannot be written: the download's file goes all the same.
    for (const QString& target : {QString(), m_dir.filePath(QStringLiteral("missing/setup.exe"))}) {
        SCOPED_TRACE(target.toStdString());
        m_host.messages.clear();
        m_host.saveAs = target;
        handOver(installer).reset();
        // A cancelled dialog is the user's choice and stays silent; a failed write is reported.
        EXPECT_EQ(m_host.messages, target.isEmpty() ? QStringList() : QStringList{Failed});
        EXPECT_TRUE(downloadsLeft().isEmpty());
    }
}

// Where the download folder and the chosen folder lie on different file systems the file is copied.
TEST(TempDownloadFile, MovesAcrossFileSystemsByCopying) {
    QTemporaryDir here;
    // On Linux usually a file system in memory, and so a different one from the temporary
    // folder's, where a plain rename cannot work.
    const QString shm = QStringLiteral("/dev/shm");
    if (!QFileInfo(shm).isDir() || !QFileInfo(shm).isWritable())
        GTEST_SKIP() << "no second file system at hand";
    QTemporaryDir there(shm + QStringLiteral("/quorvel-test-XXXXXX"));
    ASSERT_TRUE(there.isValid());
    QString error;
    std::unique_ptr<TempDownloadFile> file = TempDownloadFile::create(here.path(), error);
    ASSERT_TRUE(file) << error.toStdString();
    // 5242880 bytes of one letter, far more than the old installer at the target, which has to be
    // replaced whole.
    const QByteArray content(5 << 20, 'q');
    ASSERT_TRUE(file->append(content.constData(), content.size()));
    const QString target = there.filePath(QStringLiteral("setup.exe"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older installer");
    old.close();
    ASSERT_TRUE(file->moveTo(target));
    EXPECT_EQ(test::readFile(target), content);
    // No partial copy may remain beside the target, not even a hidden one.
    EXPECT_EQ(QDir(there.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"setup.exe"});
    // Destroying the object after a move must leave nothing in the source folder and must not
    // touch the target.
    file.reset();
    EXPECT_TRUE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A saved installer is a new file whatever lay there: the mode of a new file under the umask, on both ways of
// saving, never the execute bits of the file it replaces.
TEST(TempDownloadFile, ASavedFileHasTheModeOfANewFileWhateverItReplaces) {
    QTemporaryDir here;
    const QString shm = QStringLiteral("/dev/shm");
    const bool across = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable();
    // Without a second file system this becomes a folder inside the first, and the last two rows
    // then repeat the plain move instead of being skipped.
    QTemporaryDir there(across ? shm + QStringLiteral("/quorvel-test-XXXXXX") : here.filePath("there"));
    ASSERT_TRUE(there.isValid());
    const struct {
        const char* name;
        QString folder;
        mode_t umask;
        QFileDevice::Permissions expected;
    } cases[] = {
        {"same file system, umask 022", here.path(), 022,
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther},
        {"same file system, umask 077", here.path(), 077, QFileDevice::ReadOwner | QFileDevice::WriteOwner},
        {"another file system, umask 022", there.path(), 022,
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther},
        {"another file system, umask 077", there.path(), 077,
         QFileDevice::ReadOwner | QFileDevice::WriteOwner},
    };
    const QByteArray script = "#!/bin/sh\ntouch ran\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = c.folder + QStringLiteral("/setup.sh");
        {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("#!/bin/sh\n");
        }
        // Qt gives a hex digit each to owner, current user, group and others, so the 7 appears
        // twice: once for the owner and once for the user.
        ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::Permissions(0x7755))); // rwxr-xr-x
        // Where execute bits do not stick, the test could not tell a kept mode from a fresh one.
        if (!(QFile::permissions(target) & QFileDevice::ExeOwner))
            GTEST_SKIP() << "files here carry no execute bits";
        // The umask belongs to the whole process. It has to cover both creating and moving the
        // file, as either may fix the mode.
        const mode_t before = ::umask(c.umask);
        QString error;
        std::unique_ptr<TempDownloadFile> file =
            TempDownloadFile::create(QDir(here.path()).filePath("dl"), error);
        ASSERT_TRUE(file) << error.toStdString();
        ASSERT_TRUE(file->append(script.constData(), script.size()));
        // The result is kept and checked only after the umask is restored, because a failing
        // ASSERT_TRUE returns at once and would leave the changed umask to later tests.
        const bool moved = file->moveTo(target);
        ::umask(before);
        ASSERT_TRUE(moved);
        EXPECT_EQ(test::readFile(target), script);
        // Leaves out the bits Qt reports for the current user, which repeat one of the other
        // classes and would spoil the exact comparison.
        const QFileDevice::Permissions unixBits =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_EQ(QFile::permissions(target) & unixBits, c.expected);
        // The next row may use the same path, and has to start from a freshly made executable
        // file.
        QFile::remove(target);
    }
}

} // namespace
} // namespace quorvel
