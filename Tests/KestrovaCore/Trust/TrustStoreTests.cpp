/*
 * Checks which host keys and certificates a store accepts, and how its records are kept in a JSON
 * file. A store keeps its records in memory and, given a path, writes them out when trust or
 * forget is called; opening a second store on the same path shows what really reached the disk.
 * Many tests share a fixture with a temporary folder, where a file that cannot be read is expected
 * to be renamed out of the way. The later tests cover the cases where that rename or the write
 * fails: the error is returned, yet the record counts for the running store.
 */
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "KestrovaCore/Trust/TrustStore.h"
#include "Support/QtPrinters.h"
#include "Support/TestFiles.h"

namespace Kestrova {
namespace {

using Kind = TrustStore::Record::Kind;
using Verdict = TrustStore::Verdict;

using KestrovaTest::readFile;
using KestrovaTest::writeFile;

// The mask drops the file type and keeps the permission and special bits, so a plain file with
// mode 0600 gives exactly 0600. A failed stat gives 0, which matches none of the modes expected
// here.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

class TrustStoreTests : public testing::Test {
protected:
    // Names a file that does not exist until a test or a store writes it.
    QString path() const { return folder.path() + QStringLiteral("/known-hosts.json"); }
    // The pattern is the fixed part of the name the store gives a file it moves aside; QDir::Files
    // leaves out folders of the same name.
    QStringList asideFiles() const
    {
        return QDir(folder.path()).entryList({QStringLiteral("known-hosts.unreadable-*.json")}, QDir::Files);
    }

    QTemporaryDir folder;
};

TEST_F(TrustStoreTests, KindsAreSeparateAndEndpointsMatchInAnyCase)
{
    TrustStore store;
    // The host starts with a non-ASCII capital, so folding only A to Z would fail the lookups
    // below.
    ASSERT_TRUE(store.trust(QStringLiteral("ÄRGER.example:22"), Kind::sshHostKey, QStringLiteral("ssh-ed25519"),
        QStringLiteral("SHA256:key")));

    EXPECT_EQ(store.verdict(QStringLiteral("ärger.example:22"), Kind::sshHostKey, QStringLiteral("SHA256:key")),
        Verdict::trusted());
    EXPECT_EQ(store.verdict(QStringLiteral("ÄRGER.EXAMPLE:22"), Kind::sshHostKey, QStringLiteral("SHA256:key")),
        Verdict::trusted());
    // The same endpoint and fingerprint under the other kind must be unknown: trusting a host key
    // says nothing about a certificate.
    EXPECT_EQ(store.verdict(QStringLiteral("ärger.example:22"), Kind::tlsCertificate, QStringLiteral("SHA256:key")),
        Verdict::unknown());
    // The port is part of the endpoint, so another port on the same host is another record.
    EXPECT_EQ(store.verdict(QStringLiteral("ärger.example:2222"), Kind::sshHostKey, QStringLiteral("SHA256:key")),
        Verdict::unknown());
    EXPECT_EQ(TrustStore::recordKey(QStringLiteral("ÄRGER.example:22"), Kind::tlsCertificate),
        QStringLiteral("tlsCertificate|ärger.example:22"));
}

TEST_F(TrustStoreTests, VerdictComparesFingerprintsExactly)
{
    TrustStore store;
    ASSERT_TRUE(store.trust(QStringLiteral("host:990"), Kind::tlsCertificate, QStringLiteral("host"),
        QStringLiteral("SHA256:AB:CD")));
    // Kept to build the expected verdicts below: a changed verdict carries the record that was
    // trusted before, not the fingerprint just offered.
    const auto stored = store.record(QStringLiteral("host:990"), Kind::tlsCertificate);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->label, QStringLiteral("host"));

    EXPECT_EQ(store.verdict(QStringLiteral("host:990"), Kind::tlsCertificate, QStringLiteral("SHA256:AB:CD")),
        Verdict::trusted());
    // Endpoints ignore case but fingerprints do not, so ab:cd against a stored AB:CD counts as
    // changed.
    EXPECT_EQ(store.verdict(QStringLiteral("host:990"), Kind::tlsCertificate, QStringLiteral("SHA256:ab:cd")),
        Verdict::changed(*stored));
    EXPECT_EQ(store.verdict(QStringLiteral("host:990"), Kind::tlsCertificate, QStringLiteral("SHA256:EF:01")),
        Verdict::changed(*stored));
}

TEST_F(TrustStoreTests, TrustingAgainReplacesTheRecordAndForgetRemovesIt)
{
    TrustStore store(path());
    ASSERT_TRUE(store.trust(QStringLiteral("h:22"), Kind::sshHostKey, QStringLiteral("ssh-rsa"), QStringLiteral("old")));
    const QDateTime first = store.record(QStringLiteral("h:22"), Kind::sshHostKey)->accepted;
    // The capital H leads to the same record, so this must replace the first one and not add a
    // second.
    ASSERT_TRUE(store.trust(QStringLiteral("H:22"), Kind::sshHostKey, QStringLiteral("ssh-ed25519"), QStringLiteral("new")));

    const TrustStore::File contents = store.contents();
    ASSERT_EQ(contents.records.size(), 1u);
    const TrustStore::Record& record = contents.records.begin()->second;
    EXPECT_EQ(record.label, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(record.fingerprint, QStringLiteral("new"));
    // Not strictly later, because both calls can fall within the same second.
    EXPECT_GE(record.accepted, first);
    // A new store reads the file afresh, so this compares the disk with the memory of the first
    // store.
    EXPECT_EQ(TrustStore(path()).contents(), contents);

    ASSERT_TRUE(store.forget(QStringLiteral("h:22"), Kind::sshHostKey));
    // Once forgotten, the endpoint is unknown again and not changed, as no earlier record is left
    // to compare with.
    EXPECT_EQ(store.verdict(QStringLiteral("h:22"), Kind::sshHostKey, QStringLiteral("new")), Verdict::unknown());
    EXPECT_TRUE(TrustStore(path()).contents().records.empty());
}

TEST_F(TrustStoreTests, FileIsPrivateAndRoundTripsInTheDocumentedFormat)
{
    {
        TrustStore store(path());
        ASSERT_TRUE(store.trust(QStringLiteral("a:22"), Kind::sshHostKey, QStringLiteral("ssh-ed25519"),
            QStringLiteral("SHA256:abc")));
        ASSERT_TRUE(store.trust(QStringLiteral("a:21"), Kind::tlsCertificate, QStringLiteral("a.example"),
            QStringLiteral("SHA256:AB")));
        // Checked while the first store is still alive, which shows that trust itself writes the
        // file and not the destructor.
        EXPECT_EQ(TrustStore(path()).contents(), store.contents());
    }
    EXPECT_EQ(modeOf(path()), 0600u);

    const QJsonObject root = QJsonDocument::fromJson(readFile(path())).object();
    EXPECT_EQ(root.value(QStringLiteral("version")).toInt(), 1);
    const QJsonObject records = root.value(QStringLiteral("records")).toObject();
    // QJsonObject returns its keys sorted, so the order here does not depend on the order of the
    // trust calls.
    EXPECT_EQ(records.keys(), (QStringList{QStringLiteral("sshHostKey|a:22"), QStringLiteral("tlsCertificate|a:21")}));
    const QJsonObject tls = records.value(QStringLiteral("tlsCertificate|a:21")).toObject();
    EXPECT_EQ(tls.value(QStringLiteral("kind")).toString(), QStringLiteral("tlsCertificate"));
    EXPECT_EQ(tls.value(QStringLiteral("label")).toString(), QStringLiteral("a.example"));
    EXPECT_EQ(tls.value(QStringLiteral("fingerprint")).toString(), QStringLiteral("SHA256:AB"));
    const QString accepted = tls.value(QStringLiteral("accepted")).toString();
    // Whole seconds in UTC with a closing Z, as in 2025-01-31T09:15:00Z. The reading side accepts
    // no fractions, so writing them would make a file the next start moves aside.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(accepted).hasMatch())
        << accepted.toStdString();
}

TEST_F(TrustStoreTests, ForeignKeysAreIgnoredAndTheVersionIsKept)
{
    // The comment and note members are unknown to the store, and version 2 is above the 1 it
    // writes in a new file. None of these may make the file count as unreadable. The second time,
    // 10:15 at +01:00, is 09:15 in UTC.
    writeFile(path(), R"({
        "comment": "kept by hand",
        "version": 2,
        "records": {
            "sshHostKey|h:22": {"accepted": "2025-01-31T09:15:00Z", "fingerprint": "SHA256:x",
                                "kind": "sshHostKey", "label": "ssh-ed25519", "note": 1},
            "tlsCertificate|h:990": {"accepted": "2025-01-31T10:15:00+01:00", "fingerprint": "SHA256:y",
                                     "kind": "tlsCertificate", "label": "h"}
        }
    })");
    TrustStore store(path());
    EXPECT_TRUE(store.loadProblem().isEmpty());
    EXPECT_EQ(store.contents().version, 2);
    const auto record = store.record(QStringLiteral("h:22"), Kind::sshHostKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record,
        (TrustStore::Record{Kind::sshHostKey, QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:x"),
            QDateTime(QDate(2025, 1, 31), QTime(9, 15), Qt::UTC)}));
    // A time with an offset is the same moment in UTC.
    EXPECT_EQ(store.record(QStringLiteral("h:990"), Kind::tlsCertificate)->accepted,
        QDateTime(QDate(2025, 1, 31), QTime(9, 15), Qt::UTC));

    // A write after loading must carry the loaded version along; falling back to 1 would mislabel
    // the file.
    ASSERT_TRUE(store.trust(QStringLiteral("h:21"), Kind::tlsCertificate, QStringLiteral("h"), QStringLiteral("y")));
    EXPECT_EQ(QJsonDocument::fromJson(readFile(path())).object().value(QStringLiteral("version")).toInt(), 2);
    EXPECT_TRUE(asideFiles().isEmpty());
}

TEST_F(TrustStoreTests, UnreadableFileIsMovedAsideAndTheStoreStartsEmpty)
{
    // A record body without its label, used by the case that tests for the missing member.
    const QByteArray record = R"("accepted": "2025-01-31T09:15:00Z", "fingerprint": "f", "kind": "sshHostKey")";
    // Builds a file that is complete apart from the date passed in, so a rejection can only come
    // from the date.
    const auto acceptedAs = [](const char* date) {
        return QByteArray(R"({"version": 1, "records": {"sshHostKey|h:22": {"accepted": ")") + date
            + R"(", "fingerprint": "f", "kind": "sshHostKey", "label": "l"}}})";
    };
    // Each entry breaks one rule. In the two out-of-range dates the offset does it:
    // 9999-12-31T23:59:59-01:00 is 00:59:59 on the first day of year 10000 in UTC, and 00:30 at
    // +01:00 on the first day of year 1 is 23:30 the day before.
    const struct {
        const char* name;
        QByteArray contents;
    } cases[] = {
        {"not JSON", "known hosts"},
        {"label missing", R"({"version": 1, "records": {"sshHostKey|h:22": {)" + record + "}}}"},
        {"unknown kind",
            R"({"version": 1, "records": {"x|h:22": {"accepted": "2025-01-31T09:15:00Z", "fingerprint": "f", "kind": "x", "label": "l"}}})"},
        {"accepted is a number",
            R"({"version": 1, "records": {"sshHostKey|h:22": {"accepted": 0, "fingerprint": "f", "kind": "sshHostKey", "label": "l"}}})"},
        // Only the internet date-time form the store writes is read back.
        {"accepted without a time zone", acceptedAs("2025-01-31T09:15:00")},
        {"accepted as a date only", acceptedAs("2025-01-31")},
        {"accepted with fractions of a second", acceptedAs("2025-01-31T09:15:00.250Z")},
        {"accepted with a blank for the T", acceptedAs("2025-01-31 09:15:00Z")},
        {"accepted without seconds", acceptedAs("2025-01-31T09:15Z")},
        {"accepted on a month that does not exist", acceptedAs("2025-13-31T09:15:00Z")},
        // Their UTC form could not be written back in that form: kept, the next write would make
        // a file that no start could read.
        {"accepted past the year 9999 in UTC", acceptedAs("9999-12-31T23:59:59-01:00")},
        {"accepted before the year 1 in UTC", acceptedAs("0001-01-01T00:30:00+01:00")},
        {"version missing", R"({"records": {}})"},
        {"version not an integer", R"({"version": 1.5, "records": {}})"},
        {"records not an object", R"({"version": 1, "records": []})"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Files left by the previous case would spoil the count of one below, so they are removed
        // first.
        for (const QString& old : asideFiles())
            QFile::remove(folder.path() + u'/' + old);
        writeFile(path(), testCase.contents);

        // The name of the moved file holds the time of the move in seconds. Taking the clock on
        // both sides of the constructor gives the range it must fall in, without a guess at how
        // long loading takes.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        TrustStore store(path());
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        EXPECT_TRUE(store.contents().records.empty());
        EXPECT_EQ(store.contents().version, 1);
        // A file that was moved aside successfully is not reported as a problem, because the store
        // can go on writing.
        EXPECT_TRUE(store.loadProblem().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path()));
        const QStringList aside = asideFiles();
        ASSERT_EQ(aside.size(), 1);
        // The base name has a hyphen of its own, so the last one is used:
        // known-hosts.unreadable-1700000000.json gives 1700000000.json, and the part before the
        // dot is the number.
        const qint64 seconds = aside.first().section(u'-', -1).section(u'.', 0, 0).toLongLong();
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);
        // The bytes must be untouched, so whatever is still legible in the file can be recovered.
        EXPECT_EQ(readFile(folder.path() + u'/' + aside.first()), testCase.contents);

        // The next write makes a fresh file.
        ASSERT_TRUE(store.trust(QStringLiteral("h:22"), Kind::sshHostKey, QStringLiteral("l"), QStringLiteral("f")));
        EXPECT_EQ(TrustStore(path()).contents(), store.contents());
    }
}

// An unreadable file that can't be moved aside may still hold records the user wants back:
// the store must not write over it, and must say so.
TEST_F(TrustStoreTests, UnreadableFileThatCannotBeMovedAsideIsNeverOverwritten)
{
    // JSON cut off in the middle of a record, as a half-written file would be.
    const QByteArray damaged = "{\"version\": 1, \"records\": {\"sshHostKey|h:22\": ";
    writeFile(path(), damaged);
    // A folder under every name the move could pick makes the rename fail, even for root.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The name depends on the second in which the store makes the move, so 62 names are blocked,
    // from two seconds ago to 59 seconds ahead. That leaves time for creating the folders and for
    // the constructor.
    for (qint64 seconds = now - 2; seconds < now + 60; ++seconds)
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("known-hosts.unreadable-%1.json").arg(seconds)));

    TrustStore store(path());
    EXPECT_FALSE(store.loadProblem().isEmpty());
    EXPECT_TRUE(store.contents().records.empty());

    const auto result = store.trust(QStringLiteral("h:22"), Kind::sshHostKey, QStringLiteral("l"), QStringLiteral("f"));
    ASSERT_FALSE(result);
    // The refusal repeats the problem found at loading, so the caller sees the actual cause and
    // not a general write error.
    EXPECT_EQ(result.error(), store.loadProblem());
    // The record is still taken into memory, so the user's decision holds for this store even
    // though nothing was saved.
    EXPECT_EQ(store.verdict(QStringLiteral("h:22"), Kind::sshHostKey, QStringLiteral("f")), Verdict::trusted());
    EXPECT_EQ(readFile(path()), damaged);
}

TEST_F(TrustStoreTests, StoreWithoutLocationNeverWrites)
{
    TrustStore store;
    EXPECT_FALSE(store.url());
    EXPECT_TRUE(store.trust(QStringLiteral("h:22"), Kind::sshHostKey, QStringLiteral("l"), QStringLiteral("f")));
    // Forgetting an endpoint that has no record is a success, not an error.
    EXPECT_TRUE(store.forget(QStringLiteral("other:22"), Kind::sshHostKey));
    EXPECT_EQ(store.verdict(QStringLiteral("h:22"), Kind::sshHostKey, QStringLiteral("f")), Verdict::trusted());
    // Hidden entries are included so that a temporary file with a leading dot would be noticed
    // too.
    EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    // An explicitly empty path must behave like the default constructor.
    TrustStore(std::optional<QString>{}).trust(QStringLiteral("h:22"), Kind::sshHostKey, QStringLiteral("l"),
        QStringLiteral("f"));
    EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(TrustStoreTests, FailedWriteIsReturnedButTheRecordIsTrustedForThisRun)
{
    // The parent folder does not exist and the store does not create it, so the write fails for
    // any user, root included.
    TrustStore store(folder.path() + QStringLiteral("/missing/known-hosts.json"));
    const auto result = store.trust(QStringLiteral("h:22"), Kind::sshHostKey, QStringLiteral("l"), QStringLiteral("f"));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().isEmpty());
    EXPECT_EQ(store.verdict(QStringLiteral("h:22"), Kind::sshHostKey, QStringLiteral("f")), Verdict::trusted());
    // A file that is absent at the start is an ordinary first run, and a later failed write does
    // not turn into a loading problem.
    EXPECT_TRUE(store.loadProblem().isEmpty());
}

TEST_F(TrustStoreTests, DefaultLocationIsAPrivateFolderInTheDataFolder)
{
    // The variable belongs to the whole process. It is put back before the first assertion, since
    // a failing one would return and leave later tests with the changed folder.
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    const QString dataFolder = folder.path() + QStringLiteral("/data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataFolder));
    const auto url = TrustStore::defaultURL();
    // A null array means the variable was not set, which differs from set but empty; only the
    // first case may be undone by unsetting it.
    if (previous.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", previous);

    ASSERT_TRUE(url) << url.error().toStdString();
    EXPECT_EQ(*url, dataFolder + QStringLiteral("/KestrovaFTP/known-hosts.json"));
    // No store has been opened yet, so the folder and its mode come from defaultURL itself. The
    // data folder above it did not exist either.
    EXPECT_EQ(modeOf(dataFolder + QStringLiteral("/KestrovaFTP")), 0700u);
    // The returned path must be usable at once, without the caller creating anything.
    EXPECT_TRUE(TrustStore(*url).trust(QStringLiteral("h:22"), Kind::sshHostKey, QStringLiteral("l"), QStringLiteral("f")));
    EXPECT_EQ(modeOf(*url), 0600u);
}

} // namespace
} // namespace Kestrova
