/*
 * Checks what the typed accessor TSafeRegistry gives for a value of the right type, of another
 * type, for a missing value and without an open key, and when it refuses to open or write. The
 * fixture fills one settings key in a test home before each test, and the accessors are built on
 * its registry object. What an accessor writes is read back through a newly opened registry. The
 * damage test does without the fixture, because it must spoil the file before any registry opens
 * it.
 */
#include "util/safe_registry.h"

#include "test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace quorvel;
using platform::RegAccess;

namespace {

const QString kKey = QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\Settings");

// One value of every kind the reads meet, written through the platform layer so that the accessor under
// test only reads.
class SafeRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto key =
            m_registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings", RegAccess::Write, true);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->writeDWord(u"Int", 5));
        ASSERT_TRUE(key->writeDWord(u"Zero", 0));
        // All bits set: ReadInteger takes the 32 bits as signed and is expected to give -1.
        ASSERT_TRUE(key->writeDWord(u"Neg", 0xFFFFFFFFu));
        ASSERT_TRUE(key->writeString(u"Str", u"hello"));
        ASSERT_TRUE(key->writeString(u"EmptyStr", u""));
        ASSERT_TRUE(key->writeBinary(u"Bin", {1, 2, 3, 4}));
        ASSERT_TRUE(key->writeBinary(u"EmptyBin", {}));
        // Raw bytes of a little-endian UTF-16 "a" followed by its two-byte terminator; the read
        // must give "a" without the terminator.
        ASSERT_TRUE(key->writeRaw(u"Expand", 2, {'a', 0, 0, 0}));
    }

    // Declared before m_registry, since members are initialised in order of declaration: the test
    // home has to be in place when the registry is opened.
    test::ScopedTestHome m_home;
    std::unique_ptr<platform::Registry> m_registry = platform::openCurrentUserRegistry();
};

TEST_F(SafeRegistryTest, ReadsTakeOnlyTheirOwnTypeAndOtherwiseGiveTheDefault) {
    TSafeRegistry reg(*m_registry, RegAccess::Read);
    ASSERT_TRUE(reg.OpenKey(kKey, false));

    // A value of the wrong type gives the caller's default, but ReadString on a missing value
    // gives an empty string and not "dflt". ReadBool follows the integer: 5 and -1 are true, 0 is
    // false, and anything that is not an integer leaves the default, which is why both defaults
    // are tried.
    const struct {
        const char* name;
        int integer;    // ReadInteger with default 42
        bool boolFalse; // ReadBool with default false
        bool boolTrue;  // ReadBool with default true
        QString text;   // ReadString with default "dflt"
        bool binary;    // ReadBinary gives something
    } cases[] = {
        {"Int", 5, true, true, "dflt", false},
        {"Zero", 0, false, false, "dflt", false},
        {"Neg", -1, true, true, "dflt", false},
        {"Str", 42, false, true, "hello", false},
        {"EmptyStr", 42, false, true, "", false},
        // Four bytes of binary are not an integer.
        {"Bin", 42, false, true, "dflt", true},
        {"EmptyBin", 42, false, true, "dflt", true},
        {"Expand", 42, false, true, "a", false},
        {"Missing", 42, false, true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(reg.ReadInteger(name, 42), c.integer);
        EXPECT_EQ(reg.ReadBool(name, false), c.boolFalse);
        EXPECT_EQ(reg.ReadBool(name, true), c.boolTrue);
        EXPECT_EQ(reg.ReadString(name, QStringLiteral("dflt")), c.text);
        // An empty binary value is still a value: "EmptyBin" gives a result holding no bytes,
        // while a missing or differently typed one gives no result.
        EXPECT_EQ(reg.ReadBinary(name).has_value(), c.binary);
    }
    EXPECT_EQ(reg.ReadBinary(QStringLiteral("Bin")), QByteArray("\x01\x02\x03\x04", 4));
    EXPECT_EQ(reg.ReadBinary(QStringLiteral("EmptyBin")), QByteArray());
    // Names compare without regard to ASCII case.
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("INT"), 42), 5);
}

// Only a REG_EXPAND_SZ is expanded: a REG_SZ path may hold a "%" of its own.
TEST_F(SafeRegistryTest, ExpandedStringReplacesReferencesOnlyInExpandableText) {
    // Kept so the variable can be put back at the end. A null QByteArray means it was not set at
    // all, which differs from set but empty, hence unsetting in one case and assigning in the
    // other.
    const QByteArray saved = qgetenv("QUORVEL_TEST_ROOT");
    qputenv("QUORVEL_TEST_ROOT", "/opt/quorvel root");
    {
        auto key = m_registry->openKey(u"Software\\Quorvel\\QuorvelUpdater\\Settings", RegAccess::Write);
        ASSERT_TRUE(
            key->writeRaw(u"Path", platform::REG_TYPE_EXPAND_SZ,
                          platform::registryStringBytes(u"%QUORVEL_TEST_ROOT%/hub %UNSET_QUORVEL_X%")));
        ASSERT_TRUE(key->writeString(u"Plain", u"%QUORVEL_TEST_ROOT%/hub"));
    }
    TSafeRegistry reg(*m_registry, RegAccess::Read);
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    // A reference to a variable that is not set stays as written, percent signs included.
    EXPECT_EQ(reg.ReadExpandedString(QStringLiteral("Path"), QStringLiteral("dflt")),
              QStringLiteral("/opt/quorvel root/hub %UNSET_QUORVEL_X%"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Path"), QStringLiteral("dflt")),
              QStringLiteral("%QUORVEL_TEST_ROOT%/hub %UNSET_QUORVEL_X%"));
    EXPECT_EQ(reg.ReadExpandedString(QStringLiteral("Plain"), QStringLiteral("dflt")),
              QStringLiteral("%QUORVEL_TEST_ROOT%/hub"));
    // Same split as ReadString: a wrong type gives the default, a missing value an empty string.
    EXPECT_EQ(reg.ReadExpandedString(QStringLiteral("Int"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    EXPECT_EQ(reg.ReadExpandedString(QStringLiteral("Missing"), QStringLiteral("dflt")), QString());
    if (saved.isNull())
        qunsetenv("QUORVEL_TEST_ROOT");
    else
        qputenv("QUORVEL_TEST_ROOT", saved);
}

TEST_F(SafeRegistryTest, WithoutAnOpenKeyReadsGiveDefaultsAndWritesFail) {
    TSafeRegistry reg(*m_registry, RegAccess::Write);
    EXPECT_FALSE(reg.HasCurrentKey());
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Int"), 42), 42);
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("Int"), true));
    // Without a key ReadString answers as for a missing value, with an empty string; the other
    // reads give their default or no result.
    EXPECT_EQ(reg.ReadString(QStringLiteral("Str"), QStringLiteral("dflt")), QString());
    EXPECT_FALSE(reg.ReadBinary(QStringLiteral("Bin")));
    EXPECT_FALSE(reg.WriteString(QStringLiteral("X"), QStringLiteral("y")));
    EXPECT_FALSE(reg.WriteInteger(QStringLiteral("X"), 1));

    // A failed open leaves no key open, even when one was open before.
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    // The key opened just before must be dropped. Were it kept, the read below would give the
    // stored 5 and not 42.
    EXPECT_FALSE(reg.OpenKey(QStringLiteral("Software\\Missing"), false));
    EXPECT_FALSE(reg.HasCurrentKey());
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Int"), 42), 42);
}

TEST_F(SafeRegistryTest, AccessDecidesCreationAndWriting) {
    TSafeRegistry reader(*m_registry, RegAccess::Read);
    // The create flag does not help an accessor with read access, and the next line checks that
    // not even the parent key was left behind.
    EXPECT_FALSE(reader.OpenKey(QStringLiteral("Software\\New\\Key"), true));
    EXPECT_FALSE(reader.KeyExists(QStringLiteral("Software\\New")));
    ASSERT_TRUE(reader.OpenKey(kKey, false));
    // The key is open here, so it is the access that refuses the write.
    EXPECT_FALSE(reader.WriteInteger(QStringLiteral("Int"), 6));

    TSafeRegistry writer(*m_registry, RegAccess::Write);
    // The trailing backslash must not become part of the name: the key is opened below without it.
    ASSERT_TRUE(writer.OpenKey(QStringLiteral("Software\\New\\Key\\"), true));
    EXPECT_TRUE(writer.WriteString(QStringLiteral("Name"), QStringLiteral("Gr\u00fc\u00dfe \U0001F600")));
    EXPECT_TRUE(writer.WriteInteger(QStringLiteral("Count"), -7));
    EXPECT_TRUE(writer.WriteBool(QStringLiteral("Visible"), false));
    // The length is given because the data holds a zero byte, at which a plain C string would end.
    EXPECT_TRUE(writer.WriteBinary(QStringLiteral("Icon"), QByteArray("\xff\xd8\x00\xd9", 4)));
    writer.CloseKey();
    EXPECT_FALSE(writer.HasCurrentKey());

    // A second registry object shows what was really stored and not merely what the first one
    // holds in memory.
    const auto fresh = platform::openCurrentUserRegistry();
    TSafeRegistry again(*fresh, RegAccess::Read);
    EXPECT_TRUE(again.KeyExists(QStringLiteral("software\\NEW\\key")));
    ASSERT_TRUE(again.OpenKey(QStringLiteral("Software\\New\\Key"), false));
    EXPECT_EQ(again.ReadString(QStringLiteral("Name"), {}), QStringLiteral("Gr\u00fc\u00dfe \U0001F600"));
    EXPECT_EQ(again.ReadInteger(QStringLiteral("Count"), 0), -7);
    // The default is the opposite of the stored value, so only a real read can give false.
    EXPECT_FALSE(again.ReadBool(QStringLiteral("Visible"), true));
    EXPECT_EQ(again.ReadBinary(QStringLiteral("Icon")), QByteArray("\xff\xd8\x00\xd9", 4));
}

// The hive is a file a test can damage; Windows' registry is not.
#ifndef Q_OS_WIN
TEST(SafeRegistryDamage, DamagedOrUnusableHiveGivesDefaults) {
    test::ScopedTestHome home;
    {
        // The inner block closes the file before the registry is opened, so all 8192 bytes are on
        // disk by then.
        QFile file(home.registryFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, '\x5a'));
    }
    auto damaged = platform::openCurrentUserRegistry();
    // The unreadable file is moved aside and the registry object is still usable, only with
    // nothing in it: the settings key cannot be opened and reads fall back.
    EXPECT_TRUE(damaged->movedAsideFile());
    TSafeRegistry reg(*damaged, RegAccess::Read);
    EXPECT_FALSE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("AppCount"), 0), 0);

    // A hive below a plain file can never be created.
    qputenv("QUORVEL_REGISTRY", home.path(QStringLiteral("registry.sqlite.damaged-x/sub/hive")).toUtf8());
    {
        // The plain file has to exist before the registry is opened: it stands where a folder
        // would be needed, so "sub/hive" below it cannot be made.
        QFile blocker(home.path(QStringLiteral("registry.sqlite.damaged-x")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    auto unusable = platform::openCurrentUserRegistry();
    TSafeRegistry writer(*unusable, RegAccess::Write);
    // Even write access with the create flag yields no key; the calls after it then behave as with
    // no key open, without failing harder.
    EXPECT_FALSE(writer.OpenKey(kKey, true));
    EXPECT_FALSE(writer.WriteInteger(QStringLiteral("AppCount"), 1));
    EXPECT_EQ(writer.ReadString(QStringLiteral("Path"), QStringLiteral("x")), QString());
}
#endif

} // namespace
