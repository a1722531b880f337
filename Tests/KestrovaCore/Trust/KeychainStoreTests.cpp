/*
 * Checks how secrets written through the store reach the keyring, come back and are removed, and
 * how failures read as text. The fixture tests use a live keyring and are skipped without a
 * session bus. They also look at the items directly through libsecret, so a store that merely
 * agreed with itself would still be caught. Error texts come from a table that needs no keyring.
 * The cases without a working bus start this same program again as a child with a prepared
 * environment, run one disabled test there, and judge it by its exit code and output.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "KestrovaCore/Trust/KeychainSchema.h"
#include "KestrovaCore/Trust/KeychainStore.h"
#include "Support/QtPrinters.h"

namespace Kestrova {

// GoogleTest finds this by argument-dependent lookup, which does not search unnamed namespaces.
// Moved into the one below, it would no longer be picked up and failed comparisons would lose the
// readable text.
void PrintTo(const KeychainError& error, std::ostream* stream)
{
    *stream << error.errorDescription().toStdString();
}

namespace {

using Secret = KeychainStore::Secret;

// The keyring tests need the private session bus with an unlocked gnome-keyring that the
// test script provides.
bool haveSessionBus()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

// GTEST_SKIP returns from the function it is expanded in, so this belongs directly in a void
// function such as SetUp, not in a helper whose caller would carry on.
#define REQUIRE_KEYRING()                                                                                          \
    if (!haveSessionBus())                                                                                         \
    GTEST_SKIP() << "needs a D-Bus session with gnome-keyring (run through scripts/test.sh)"

// Tests only whether there is a result and does not touch the value, so it also accepts results
// whose value type is void.
template <typename T>
std::string describe(const std::expected<T, KeychainError>& result)
{
    return result ? std::string("success") : result.error().errorDescription().toStdString();
}

// The secret, failing the test when the store fails.
std::optional<QString> readText(const KeychainStore& store, Secret secret, const QUuid& server)
{
    const auto read = store.read(secret, server);
    if (!read) {
        // The ASSERT macros need a void function, so the failure is recorded with ADD_FAILURE. The
        // empty result then looks like a missing secret to the caller, but the test is already
        // marked as failed.
        ADD_FAILURE() << describe(read);
        return std::nullopt;
    }
    return *read;
}

struct Item {
    QString label;
    QByteArray value;
};

// The items the keyring holds for one service and account, read behind the store's back.
QList<Item> itemsFor(const QString& service, const QString& account)
{
    QList<Item> items;
    GError* error = nullptr;
    // An open session is what secrets are transferred through; the search below asks for them to
    // be loaded.
    SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!secretService) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return items;
    }
    // The table is created without copy or free functions and holds bare pointers into these two
    // arrays. They must stay alive and unchanged until the table is released, so temporaries in
    // the insert calls would leave it dangling.
    const QByteArray serviceBytes = service.toUtf8(), accountBytes = account.toUtf8();
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(serviceBytes.constData()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(accountBytes.constData()));
    // SECRET_SEARCH_ALL matters for the size checks: without it the search returns one match at
    // most and a duplicate item would go unnoticed. Loading the secrets here lets the loop read
    // them without another call.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* found = secret_service_search_sync(secretService, keychainSchema(), attributes, flags, nullptr, &error);
    // No early return here: after a failed search the list is null, the loop does nothing, and the
    // releases below still run.
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    for (GList* entry = found; entry != nullptr; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        gchar* label = secret_item_get_label(item);
        SecretValue* value = secret_item_get_secret(item);
        gsize length = 0;
        // An item whose secret was not loaded gives a null value; it is then listed with empty
        // bytes and length 0 instead of being dropped, so the item count stays right.
        const gchar* bytes = value ? secret_value_get(value, &length) : "";
        items.append(Item{QString::fromUtf8(label), QByteArray(bytes, static_cast<qsizetype>(length))});
        if (value)
            secret_value_unref(value);
        g_free(label);
    }
    // The search hands over both the list and a reference to each item, so both are released here.
    g_list_free_full(found, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(secretService);
    return items;
}

class KeychainStoreTest : public testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the bodies need no check of
    // their own.
    void SetUp() override { REQUIRE_KEYRING(); }
    void TearDown() override
    {
        // TearDown runs even when SetUp skipped the test, hence the second check. The result is
        // dropped because many tests have already removed their items, and a failed cleanup should
        // not decide the outcome.
        if (haveSessionBus())
            (void)store_.deleteAll(server_);
    }

    // A service name of its own keeps these items apart from those stored under other service
    // names.
    const KeychainStore store_{QStringLiteral("org.kestrova.KestrovaFTP.tests")};
    // GoogleTest builds a new fixture object for each test, so each test gets a fresh id and
    // cannot meet items left by another.
    const QUuid server_ = QUuid::createUuid();
};

TEST_F(KeychainStoreTest, NeverWrittenSecretReadsAsNone)
{
    // The result has two layers: the outer one says whether the keyring could be asked, the inner
    // one whether a secret was there. Absence must be a success with an empty inner value.
    const auto read = store_.read(Secret::password, server_);
    ASSERT_TRUE(read) << describe(read);
    EXPECT_FALSE(*read);
}

TEST_F(KeychainStoreTest, SecondWriteReplacesTheOneItemAndEmptyTextDeletesIt)
{
    ASSERT_TRUE(store_.write(QStringLiteral("first"), Secret::password, server_));
    // Accents, a symbol outside Latin-1 and quotes show that the text survives the trip; the raw
    // bytes are compared with its UTF-8 form further down.
    const auto second = store_.write(QStringLiteral("sécond ✓ \"quoted\""), Secret::password, server_);
    ASSERT_TRUE(second) << describe(second);

    const auto read = store_.read(Secret::password, server_);
    ASSERT_TRUE(read) << describe(read);
    EXPECT_EQ(read->value_or("none"), QStringLiteral("sécond ✓ \"quoted\""));
    // Reading through the store could hide a second item under the same attributes, so the count
    // is taken from the keyring itself.
    const QList<Item> items = itemsFor(store_.service(), KeychainStore::account(Secret::password, server_));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().value, QStringLiteral("sécond ✓ \"quoted\"").toUtf8());

    // Empty text must remove the item, not store an empty one. The read shows no value, and the
    // direct search shows that nothing was left behind.
    const auto emptied = store_.write(QString(), Secret::password, server_);
    ASSERT_TRUE(emptied) << describe(emptied);
    const auto afterwards = store_.read(Secret::password, server_);
    ASSERT_TRUE(afterwards) << describe(afterwards);
    EXPECT_FALSE(*afterwards);
    EXPECT_TRUE(itemsFor(store_.service(), KeychainStore::account(Secret::password, server_)).isEmpty());
}

TEST_F(KeychainStoreTest, ItemsAreNamedByServiceUppercaseUuidAndKindAndLabelled)
{
    ASSERT_TRUE(store_.write(QStringLiteral("pw"), Secret::password, server_));
    ASSERT_TRUE(store_.write(QStringLiteral("phrase"), Secret::passphrase, server_));

    // QUuid prints lowercase digits, so the uppercase form is built here by hand. An id starting
    // 3f2a gives an account that starts 3F2A and ends in .password or .passphrase.
    const QString uuid = server_.toString(QUuid::WithoutBraces).toUpper();
    const QList<Item> passwords = itemsFor(store_.service(), uuid + ".password");
    const QList<Item> passphrases = itemsFor(store_.service(), uuid + ".passphrase");
    ASSERT_EQ(passwords.size(), 1);
    ASSERT_EQ(passphrases.size(), 1);
    EXPECT_EQ(passwords.first().label, "KestrovaFTP password");
    EXPECT_EQ(passphrases.first().label, "KestrovaFTP key passphrase");
    EXPECT_EQ(passphrases.first().value, "phrase");

    // Another service does not see them.
    const KeychainStore other(QStringLiteral("org.kestrova.KestrovaFTP.other-tests"));
    // Same server and same kind, so the service name is the only thing that differs from the item
    // written above.
    const auto foreign = other.read(Secret::password, server_);
    ASSERT_TRUE(foreign) << describe(foreign);
    EXPECT_FALSE(*foreign);
}

TEST_F(KeychainStoreTest, PasswordAndPassphraseAreIndependentAndDeleteAllRemovesBoth)
{
    ASSERT_TRUE(store_.write(QStringLiteral("pw"), Secret::password, server_));
    ASSERT_TRUE(store_.write(QStringLiteral("phrase"), Secret::passphrase, server_));
    // A second server shows that deleteAll is limited to the id it is given. TearDown clears only
    // the fixture's own id, so this test removes the extra item itself.
    const QUuid otherServer = QUuid::createUuid();
    ASSERT_TRUE(store_.write(QStringLiteral("unrelated"), Secret::password, otherServer));

    ASSERT_TRUE(store_.deleteSecret(Secret::password, server_));
    EXPECT_EQ(readText(store_, Secret::password, server_), std::optional<QString>());
    EXPECT_EQ(readText(store_, Secret::passphrase, server_), std::optional<QString>("phrase"));

    // The password was deleted just above; it is written again so that deleteAll has both kinds to
    // remove.
    ASSERT_TRUE(store_.write(QStringLiteral("pw"), Secret::password, server_));
    const auto deleted = store_.deleteAll(server_);
    ASSERT_TRUE(deleted) << describe(deleted);
    EXPECT_EQ(readText(store_, Secret::password, server_), std::optional<QString>());
    EXPECT_EQ(readText(store_, Secret::passphrase, server_), std::optional<QString>());
    EXPECT_EQ(readText(store_, Secret::password, otherServer), std::optional<QString>("unrelated"));
    (void)store_.deleteAll(otherServer);

    // Deleting what is not there is no error.
    EXPECT_TRUE(store_.deleteSecret(Secret::passphrase, server_));
    EXPECT_TRUE(store_.deleteAll(server_));
}

TEST_F(KeychainStoreTest, StoredBytesThatAreNotUtf8ReadAsNone)
{
    // The item is written straight through libsecret under the attributes the store searches for,
    // because the store's own write takes text and could not produce these bytes.
    const QByteArray account = KeychainStore::account(Secret::password, server_).toUtf8();
    const QByteArray service = store_.service().toUtf8();
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.constData()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.constData()));
    // The bytes ff and fe cannot occur in valid UTF-8. The second escape ends at the w, which is
    // not a hex digit, and sizeof less one leaves out the terminator, so 10 bytes are stored.
    const char invalid[] = "pass\xff\xfeword";
    SecretValue* value = secret_value_new(invalid, sizeof invalid - 1, "text/plain");
    GError* error = nullptr;
    const bool stored = secret_password_storev_binary_sync(
        keychainSchema(), attributes, SECRET_COLLECTION_DEFAULT, "invalid", value, nullptr, &error);
    // Released before the assertion, since a failing ASSERT returns from the test at once.
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    ASSERT_TRUE(stored) << (error ? error->message : "");

    const auto read = store_.read(Secret::password, server_);
    // Undecodable bytes count as no secret, not as an error and not as text with replacement
    // characters.
    ASSERT_TRUE(read) << describe(read);
    EXPECT_FALSE(*read);
}

struct DescriptionCase {
    KeychainError error;
    const char* expected;
};

class KeychainErrorDescriptionTest : public testing::TestWithParam<DescriptionCase> {};

TEST_P(KeychainErrorDescriptionTest, NamesTheKeyringAndTheLibrarysMessageOrTheStatus)
{
    EXPECT_EQ(GetParam().error.errorDescription(), QString::fromUtf8(GetParam().expected));
}

// A message that is empty or only blanks falls back to the status number. Otherwise the text ends
// in exactly one full stop: it is added to the autolaunch message and left alone on the locked
// one. In the unreachable form the message moves into brackets and loses its own stop, so
// "Connection refused." becomes "(Connection refused)."
INSTANTIATE_TEST_SUITE_P(Texts, KeychainErrorDescriptionTest,
    testing::Values(DescriptionCase{{-25300, {}}, "Keyring: error -25300"},
        DescriptionCase{{7, QStringLiteral("  ")}, "Keyring: error 7"},
        DescriptionCase{{2, QStringLiteral("Cannot autolaunch D-Bus without X11 $DISPLAY")},
            "Keyring: Cannot autolaunch D-Bus without X11 $DISPLAY."},
        DescriptionCase{KeychainError::unreachable(2, QStringLiteral("Cannot autolaunch D-Bus without X11 $DISPLAY")),
            "Keyring: The keyring service couldn't be reached (Cannot autolaunch D-Bus without X11 $DISPLAY)."},
        DescriptionCase{KeychainError::unreachable(3, QStringLiteral("Connection refused.")),
            "Keyring: The keyring service couldn't be reached (Connection refused)."},
        DescriptionCase{{1, QStringLiteral("The collection is locked.")}, "Keyring: The collection is locked."}));

// What a child copy of this program reports from a run of one of the DISABLED_ tests below
// in the environment given.
struct ChildRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// A separate process is needed because GLib shares one session bus connection per process: a test
// that changed the environment here could still be served by a connection opened earlier, and
// would disturb the tests after it.
ChildRun runChildTest(const QString& testName, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // One merged stream keeps the library's warnings next to the GoogleTest lines, so a failure
    // message shows both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_also_run_disabled_tests"),
            QStringLiteral("--gtest_filter=KeychainStoreChild.") + testName});
    ChildRun run;
    // Only a guard against a hang: a working store answers in a few seconds at most.
    run.finished = process.waitForFinished(60'000);
    // Killing alone does not wait for the process to end; the second wait does, so the output read
    // below is complete. The exit code says little after a kill, so callers check finished first.
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

// No bus to connect to anywhere: no address, no display to autolaunch one, and a runtime
// folder without a bus socket.
QProcessEnvironment environmentWithoutBus(const QTemporaryDir& runtimeFolder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    // Without an address, GLib also looks for a socket named bus in this folder. Pointing it at a
    // temporary folder hides the one of the real session.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder.path());
    return environment;
}

TEST(KeychainStoreWithoutService, NoSessionBusFailsAtOnceWithAKeyringError)
{
    QTemporaryDir runtimeFolder;
    ASSERT_TRUE(runtimeFolder.isValid());
    const ChildRun run = runChildTest(QStringLiteral("DISABLED_FailsWithoutSessionBus"), environmentWithoutBus(runtimeFolder));
    ASSERT_TRUE(run.finished) << "the keyring store hung without a session bus";
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // An exit code of 0 is not enough, because a filter that matches nothing, or a skipped test,
    // can also end with 0. The summary line shows that one test ran and passed.
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
}

// A bus socket that accepts connections but never says a word, as a wedged bus or a daemon
// stopped in a debugger does: libsecret would wait for ever; the store gives up.
TEST(KeychainStoreWithoutService, SilentBusFailsWithATimeOut)
{
    QTemporaryDir runtimeFolder;
    ASSERT_TRUE(runtimeFolder.isValid());
    const QByteArray socketPath = QFile::encodeName(runtimeFolder.filePath("silent-bus"));
    // SOCK_CLOEXEC keeps the child from inheriting the listening socket.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for a terminating zero, which the zeroed structure already
    // supplies. With the 108 bytes Linux has here, the path may be 107 bytes long.
    ASSERT_LT(static_cast<size_t>(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Connections wait in the backlog, never accepted.
    ASSERT_EQ(::listen(listener, 16), 0);

    QProcessEnvironment environment = environmentWithoutBus(runtimeFolder);
    // Only the address is put back, so the silent socket is the single bus the child can find.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + QString::fromLocal8Bit(socketPath));
    const ChildRun run = runChildTest(QStringLiteral("DISABLED_TimesOutOnASilentBus"), environment);
    ::close(listener);

    ASSERT_TRUE(run.finished) << "the keyring store hung on a silent bus";
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
}

// Run only as children of the tests above, in the environment they prepare.
TEST(KeychainStoreChild, DISABLED_FailsWithoutSessionBus)
{
    const KeychainStore store;
    const QUuid server = QUuid::createUuid();
    const auto read = store.read(Secret::password, server);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().errorDescription().startsWith("Keyring: The keyring service couldn't be reached ("))
        << describe(read);
    const auto written = store.write(QStringLiteral("secret"), Secret::password, server);
    ASSERT_FALSE(written);
    // Reading and writing must fail in the same way, so a caller can treat either as the same
    // condition.
    EXPECT_EQ(written.error(), read.error());
    // Deleting what is absent is a success elsewhere, but here nobody could be asked, so it must
    // fail.
    EXPECT_FALSE(store.deleteAll(server));
    // Told apart from a keyring that answered and refused: nothing given now outlives the run.
    EXPECT_TRUE(read.error().serviceUnreachable);
    const auto reached = store.reach();
    ASSERT_FALSE(reached);
    EXPECT_TRUE(reached.error().serviceUnreachable);
}

TEST(KeychainStoreChild, DISABLED_TimesOutOnASilentBus)
{
    const KeychainStore store;
    const auto read = store.read(Secret::passphrase, QUuid::createUuid());
    ASSERT_FALSE(read);
    // The store's own time limit has to end the call well before the 60 seconds after which the
    // parent kills the child; otherwise the parent reports a hang.
    EXPECT_EQ(read.error(), KeychainError::timedOut()) << describe(read);
    EXPECT_TRUE(read.error().serviceUnreachable);
    EXPECT_EQ(read.error().errorDescription(), "Keyring: The keyring service didn't answer in time.");
}

} // namespace
} // namespace Kestrova
