// The FTP test bed itself: each launcher starts a server that the command-line curl (or a bare
// control connection) can really use, so a failing client test points at the client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Support/ChildProcess.h"
#include "Support/ProftpdServer.h"
#include "Support/QtPrinters.h"
#include "Support/ScriptedFtpServer.h"
#include "Support/TestCertificates.h"

using namespace KestrovaTest;

namespace {

// The status starts at -1, so a result that was never filled in doesn't pass for success, which is
// 0.
struct CommandResult {
    int status = -1;
    QString output;
};

// Runs curl with the given arguments after a common set: no progress meter, but errors still
// printed, and an end after 30 seconds so that a hanging server fails a test instead of blocking
// the run.
CommandResult curl(const QStringList& arguments)
{
    CommandResult result;
    result.status = runCommand(QStringLiteral("curl"),
        QStringList{QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--max-time"),
            QStringLiteral("30")}
            + arguments,
        &result.output);
    return result;
}

// The form curl's --user takes. curl splits it at the first colon, so a password may contain one
// but a user name may not.
QString userArgument(const QString& username, const QString& password)
{
    return username + u':' + password;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the test
// is marked as failed, yet its next statement still runs.
void writeText(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

// Gives an empty array for a file that can't be opened, so a missing file looks like an empty one.
// Callers compare with content that isn't empty, which tells them apart.
QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A bare FTP control connection, for replies curl would hide (and logins held open).
class ControlConnection {
public:
    // Connects to the loopback address, with port and address in network byte order. A failed
    // connect raises no test failure here; it shows in isConnected(), or as code 0 from login()
    // when no greeting can be read.
    explicit ControlConnection(std::uint16_t port)
    {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~ControlConnection() { ::close(descriptor_); }
    // The object owns its descriptor and closes it when destroyed, so a copy would close the same
    // number twice, perhaps after it was given to another file.
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    bool isConnected() const { return connected_; }

    // Adds the line end and sends the command without waiting for an answer; the caller must fetch
    // each reply with reply(). MSG_NOSIGNAL turns a write to a closed connection into a failed
    // assertion instead of a signal that would end the whole test program.
    void send(const QString& command)
    {
        const QByteArray line = command.toUtf8() + "\r\n";
        ASSERT_EQ(::send(descriptor_, line.constData(), line.size(), MSG_NOSIGNAL), line.size());
    }

    // The next complete reply (a multi-line one joined); code 0 when none came in `timeoutMs`.
    std::pair<int, QString> reply(int timeoutMs = 10000)
    {
        // A line shorter than three characters can't hold a code, so it is handed back as text
        // under code 0, the same code as for no line at all.
        const auto first = readLine(timeoutMs);
        if (!first || first->size() < 3)
            return {0, first.value_or(QString())};
        QString text = *first + u'\n';
        // "123-" opens a multi-line reply that ends with a line starting "123 " (RFC 959).
        if (first->size() > 3 && first->at(3) == u'-') {
            // For "211-Features:" the end mark is "211 ", with a space. Lines in between, such as
            // an indented feature name, don't start with it and are joined on, until a line like
            // "211 End" closes the reply.
            const QString end = first->left(3) + u' ';
            while (true) {
                const auto line = readLine(timeoutMs);
                // A reply that breaks off counts as none: the code is 0 even though the first line
                // had one, while the text read so far is kept for messages. The time limit holds
                // for each wait, not for the whole reply.
                if (!line)
                    return {0, text};
                text += *line + u'\n';
                if (line->startsWith(end))
                    break;
            }
        }
        // toInt() gives 0 when the three characters aren't a number, so a malformed line also ends
        // up as code 0.
        return {first->left(3).toInt(), text};
    }

    // Fetches exactly one reply. A command answered in two steps, such as 150 and then 451, needs
    // send() with one reply() for each step; otherwise the second would be taken as the answer to
    // the next command.
    std::pair<int, QString> command(const QString& command)
    {
        send(command);
        return reply();
    }

    // Call it once, first thing on a new connection, because it begins by reading the server's
    // greeting. It returns the code of the step that decided the outcome: 0 without a 220
    // greeting, the code for USER if that isn't 331, otherwise the code for PASS, such as 230 for
    // accepted or 530 for refused.
    int login(const QString& username, const QString& password)
    {
        if (reply().first != 220)
            return 0;
        const int code = command(QStringLiteral("USER ") + username).first;
        if (code != 331)
            return code;
        return command(QStringLiteral("PASS ") + password).first;
    }

    // True when the peer sent nothing (and kept the connection) within `timeoutMs`.
    bool staysSilent(int timeoutMs)
    {
        // poll() returns 0 only when the time runs out. Arriving data and a closed connection both
        // make the descriptor ready, and an error gives -1, so each of those counts as not silent.
        pollfd entry{descriptor_, POLLIN, 0};
        return ::poll(&entry, 1, timeoutMs) == 0;
    }

private:
    // Takes one line, without its line end, from buffer_ and receives more only when no complete
    // line is there. It gives nothing on a time-out, an error or a closed connection; a partial
    // line then stays in the buffer.
    std::optional<QString> readLine(int timeoutMs)
    {
        while (true) {
            const int end = buffer_.indexOf("\r\n");
            if (end >= 0) {
                const QString line = QString::fromUtf8(buffer_.left(end));
                // What follows the line end is kept for the next call. If "150 a\r\n451 b\r\n"
                // arrives in one piece, end is 5 and 7 bytes go; the next call returns "451 b"
                // without waiting on the socket.
                buffer_.remove(0, end + 2);
                return line;
            }
            pollfd entry{descriptor_, POLLIN, 0};
            if (::poll(&entry, 1, timeoutMs) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t count = ::recv(descriptor_, chunk, sizeof chunk, 0);
            // A count of 0 means that the peer closed the connection. Without this test the loop
            // would spin, since a closed socket is reported as readable again and again.
            if (count <= 0)
                return std::nullopt;
            buffer_.append(chunk, count);
        }
    }

    int descriptor_ = -1;
    bool connected_ = false;
    QByteArray buffer_;
};

// The SHA-256 fingerprint of the certificate a server presents, in the test helper's form.
QString presentedFingerprint(std::uint16_t port, bool implicit)
{
    // An explicit TLS port begins in plain FTP, so openssl has to ask for the upgrade first; an
    // implicit one expects the TLS handshake straight away. The empty standard input makes
    // s_client finish after the handshake instead of waiting for typed data.
    const QString starttls = implicit ? QString() : QStringLiteral("-starttls ftp ");
    QString output;
    runCommand(QStringLiteral("sh"),
        {QStringLiteral("-c"),
            QStringLiteral("openssl s_client %1-connect 127.0.0.1:%2 </dev/null 2>/dev/null"
                           " | openssl x509 -noout -fingerprint -sha256")
                .arg(starttls, QString::number(port))},
        &output);
    // "sha256 Fingerprint=AB:CD:…"
    const int equals = output.indexOf(u'=');
    // Swaps the part up to the equals sign for "SHA256:" and trims the line end, so "sha256
    // Fingerprint=AB:CD" becomes "SHA256:AB:CD". When openssl printed no certificate there is no
    // equals sign, and the result is empty.
    return equals < 0 ? QString() : QStringLiteral("SHA256:") + output.mid(equals + 1).trimmed();
}

// GoogleTest runs SetUpTestSuite() once before the first test of the suite, so whatever
// authority() has to prepare is ready before any server here starts.
class ProftpdTestBed : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestCertificates::authority(); }
};

TEST_F(ProftpdTestBed, PlainLoginListsAndStoresInTheHomeFolder)
{
    ProftpdServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    writeText(server.homeFolder() + QStringLiteral("/present.txt"), "here\n");
    // The closing slash matters twice: it makes curl list the folder rather than fetch a file, and
    // the upload below appends its path to it.
    const QString base = QStringLiteral("ftp://127.0.0.1:%1/").arg(server.ftpPort());
    const QString user = userArgument(server.username(), server.password());

    const CommandResult listing = curl({QStringLiteral("--user"), user, base});
    ASSERT_EQ(listing.status, 0) << listing.output.toStdString() << server.log().toStdString();
    EXPECT_TRUE(listing.output.contains(QStringLiteral("present.txt"))) << listing.output.toStdString();

    // The process id keeps test programs running at the same time from writing to each other's
    // upload file.
    const QString upload = QDir::temp().filePath(QStringLiteral("kestrova-testbed-upload-%1").arg(::getpid()));
    writeText(upload, "uploaded\n");
    const CommandResult stored = curl({QStringLiteral("--user"), user, QStringLiteral("-T"), upload,
        base + QStringLiteral("sub/new.txt"), QStringLiteral("--ftp-create-dirs")});
    // Removed before the assertion, because a failed ASSERT leaves the test and the temporary file
    // would stay behind.
    QFile::remove(upload);
    ASSERT_EQ(stored.status, 0) << stored.output.toStdString() << server.log().toStdString();
    // Read straight from the disk and not through the server, so that a fault in the server's own
    // view of the file can't hide.
    EXPECT_EQ(readText(server.homeFolder() + QStringLiteral("/sub/new.txt")), "uploaded\n");
    // Umask 022: what the server stores is readable by everyone, like a typical host's files.
    EXPECT_EQ(QFileInfo(server.homeFolder() + QStringLiteral("/sub/new.txt")).permissions() & QFile::ReadOther,
        QFile::ReadOther);

    const CommandResult refused = curl({QStringLiteral("--user"), server.username() + QStringLiteral(":wrong"), base});
    EXPECT_EQ(refused.status, 67) << "a wrong password must be refused (curl: login denied)";
}

TEST_F(ProftpdTestBed, SiteChmodMfmtAndMlsdWork)
{
    ProftpdServer server({.implicitTls = false});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const QString file = server.homeFolder() + QStringLiteral("/facts.txt");
    writeText(file, "facts\n");
    const QString base = QStringLiteral("ftp://127.0.0.1:%1/").arg(server.ftpPort());
    // curl sends the -Q commands before the transfer and fails if the server refuses one, so
    // status 0 covers both changes. -X replaces the usual LIST with MLSD, and the listing
    // therefore already shows the new mode and time.
    const CommandResult changed = curl({QStringLiteral("--user"), userArgument(server.username(), server.password()),
        QStringLiteral("-Q"), QStringLiteral("SITE CHMOD 640 facts.txt"), QStringLiteral("-Q"),
        QStringLiteral("MFMT 20200102030405 facts.txt"), QStringLiteral("-X"), QStringLiteral("MLSD"), base});
    ASSERT_EQ(changed.status, 0) << changed.output.toStdString() << server.log().toStdString();
    EXPECT_TRUE(changed.output.contains(QStringLiteral("modify=20200102030405;"))) << changed.output.toStdString();
    EXPECT_TRUE(changed.output.contains(QStringLiteral("UNIX.mode=0640;"))) << changed.output.toStdString();
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
    // The mask removes the file type bits, leaving only the permissions to compare with 0640.
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    // MFMT times are in UTC: 20200102030405 stands for 2 January 2020, 03:04:05. Comparing in
    // local time would make the result depend on the machine's time zone.
    EXPECT_EQ(
        QDateTime::fromSecsSinceEpoch(status.st_mtime, Qt::UTC), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
}

TEST_F(ProftpdTestBed, ExplicitAndImplicitTlsPresentTheAuthoritysCertificate)
{
    ProftpdServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    writeText(server.homeFolder() + QStringLiteral("/secret.txt"), "over tls\n");
    const QString user = userArgument(server.username(), server.password());
    const QString ca = TestCertificates::authority().caCertificatePath();

    const CommandResult explicitTls = curl({QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"), ca,
        QStringLiteral("--user"), user, QStringLiteral("ftp://localhost:%1/secret.txt").arg(server.ftpPort())});
    EXPECT_EQ(explicitTls.status, 0) << explicitTls.output.toStdString() << server.log().toStdString();
    EXPECT_EQ(explicitTls.output, QStringLiteral("over tls\n"));

    const CommandResult implicitTls = curl({QStringLiteral("--cacert"), ca, QStringLiteral("--user"), user,
        QStringLiteral("ftps://127.0.0.1:%1/secret.txt").arg(server.implicitPort())});
    EXPECT_EQ(implicitTls.status, 0) << implicitTls.output.toStdString() << server.log().toStdString();
    EXPECT_EQ(implicitTls.output, QStringLiteral("over tls\n"));

    EXPECT_TRUE(server.certificateFingerprint().startsWith(QStringLiteral("SHA256:")));
    EXPECT_EQ(presentedFingerprint(server.ftpPort(), false), server.certificateFingerprint());
    EXPECT_EQ(presentedFingerprint(server.implicitPort(), true), server.certificateFingerprint());
}

TEST_F(ProftpdTestBed, RestartWithSelfSignedCertificateKeepsPortsAndChangesFingerprint)
{
    ProftpdServer server;
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    // Ports and fingerprint are noted before the restart, since afterwards the server object can
    // only tell the new state.
    const std::uint16_t ftpPort = server.ftpPort();
    const std::uint16_t implicitPort = server.implicitPort();
    const QString before = server.certificateFingerprint();

    ASSERT_TRUE(server.restartWithNewCertificate(true)) << server.log().toStdString();
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(server.ftpPort(), ftpPort);
    EXPECT_EQ(server.implicitPort(), implicitPort);
    EXPECT_NE(server.certificateFingerprint(), before);
    // Asks the running server itself: the changed value in the server object alone wouldn't prove
    // that the new certificate is in use.
    EXPECT_EQ(presentedFingerprint(server.implicitPort(), true), server.certificateFingerprint());

    // The authority's certificate is given on purpose. It vouches for the usual certificates but
    // not for a self-signed one, so curl must stop with 60, its code for a peer certificate it
    // can't verify.
    const CommandResult untrusted = curl(
        {QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"), TestCertificates::authority().caCertificatePath(),
            QStringLiteral("--user"), userArgument(server.username(), server.password()),
            QStringLiteral("ftp://localhost:%1/").arg(server.ftpPort())});
    EXPECT_EQ(untrusted.status, 60) << "a self-signed certificate must fail verification: "
                                    << untrusted.output.toStdString();
}

TEST_F(ProftpdTestBed, SelfSignedOptionServesAnUntrustedCertificate)
{
    ProftpdServer server({.implicitTls = false, .selfSignedCertificate = true});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    // Without implicit TLS there is no second port, and the accessor reports 0.
    EXPECT_EQ(server.implicitPort(), 0);
    const CommandResult untrusted = curl(
        {QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"), TestCertificates::authority().caCertificatePath(),
            QStringLiteral("--user"), userArgument(server.username(), server.password()),
            QStringLiteral("ftp://localhost:%1/").arg(server.ftpPort())});
    EXPECT_EQ(untrusted.status, 60) << untrusted.output.toStdString();
    EXPECT_EQ(presentedFingerprint(server.ftpPort(), false), server.certificateFingerprint());
}

TEST_F(ProftpdTestBed, SftpPasswordLoginSeesTheSameHome)
{
    ProftpdServer server({.implicitTls = false, .sftp = true});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    writeText(server.homeFolder() + QStringLiteral("/over-ssh.txt"), "sftp\n");
    // --insecure skips the check of the SSH host key, which curl has no record of; this test is
    // about the login and the folder. The file lies in the home folder but is asked for at the top
    // level, so the home has to appear as the root.
    const CommandResult fetched = curl(
        {QStringLiteral("--insecure"), QStringLiteral("--user"), userArgument(server.username(), server.password()),
            QStringLiteral("sftp://127.0.0.1:%1/over-ssh.txt").arg(server.sftpPort())});
    EXPECT_EQ(fetched.status, 0) << fetched.output.toStdString() << server.log().toStdString();
    EXPECT_EQ(fetched.output, QStringLiteral("sftp\n"));
}

TEST_F(ProftpdTestBed, MaxClientsPerUserRefusesTheNextLogin)
{
    ProftpdServer server({.implicitTls = false, .sftp = true, .maxClientsPerUser = 2});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    // All three connections live until the end of the test. The first two logins therefore still
    // count against the limit of 2 when the third one is tried.
    ControlConnection first(server.ftpPort());
    ControlConnection second(server.ftpPort());
    ControlConnection third(server.ftpPort());
    EXPECT_EQ(first.login(server.username(), server.password()), 230);
    EXPECT_EQ(second.login(server.username(), server.password()), 230);
    EXPECT_EQ(third.login(server.username(), server.password()), 530) << server.log().toStdString();

    // SFTP sessions are counted on their own port: two are served, the third is cut off.
    const QString sessions = QStringLiteral(R"(
import sys, paramiko
def session():
    transport = paramiko.Transport(("127.0.0.1", int(sys.argv[1])))
    transport.connect(username=sys.argv[2], password=sys.argv[3])
    client = paramiko.SFTPClient.from_transport(transport)
    client.listdir("/")
    return client
held = [session(), session()]
try:
    session()
    print("third served")
except Exception as error:
    print("third refused:", type(error).__name__)
)");
    QString output;
    // The script gets port, user name and password as sys.argv[1] to [3]. Its list "held" keeps
    // the first two sessions open during the third attempt. They are opened outside the try block,
    // so a failure there ends the script before it can print "third refused".
    runCommand(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), sessions, QString::number(server.sftpPort()), server.username(), server.password()},
        &output);
    EXPECT_TRUE(output.startsWith(QStringLiteral("third refused")))
        << output.toStdString() << server.log().toStdString();
}

TEST_F(ProftpdTestBed, ShowSymlinksChoosesHowLinksAreListed)
{
    for (const bool showSymlinks : {true, false}) {
        SCOPED_TRACE(showSymlinks ? "ShowSymlinks on" : "ShowSymlinks off");
        ProftpdServer server({.implicitTls = false, .showSymlinks = showSymlinks});
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        writeText(server.homeFolder() + QStringLiteral("/target.txt"), "target\n");
        // The link stores the bare name "target.txt" and not a full path, which is why the listing
        // is expected to show just "-> target.txt".
        ASSERT_TRUE(QFile::link(QStringLiteral("target.txt"), server.homeFolder() + QStringLiteral("/link.txt")));
        const CommandResult listing
            = curl({QStringLiteral("--user"), userArgument(server.username(), server.password()),
                QStringLiteral("ftp://127.0.0.1:%1/").arg(server.ftpPort())});
        ASSERT_EQ(listing.status, 0) << listing.output.toStdString();
        QString linkLine;
        for (const QString& line : listing.output.split(u'\n'))
            if (line.contains(QStringLiteral("link.txt")))
                linkLine = line;
        // In a Unix style listing a line for a symbolic link starts with "l". Comparing with
        // showSymlinks covers both settings: mark and arrow must be there when it is on and absent
        // when it is off.
        EXPECT_EQ(linkLine.startsWith(u'l'), showSymlinks) << linkLine.toStdString();
        EXPECT_EQ(linkLine.contains(QStringLiteral("-> target.txt")), showSymlinks) << linkLine.toStdString();
    }
}

// Replies a scripted server gives on the control connection alone: after a login, each command
// is sent in turn (with PASV first where the server would open a data connection), and the
// codes of every reply to it are compared.
struct ScriptedReplyCase {
    ScriptedFtpMode mode;
    QString command;
    // True for commands whose answer would travel over a data connection, such as LIST or MLSD.
    // MLST and MFMT are answered on the control connection and need no PASV.
    bool passiveFirst;
    // The codes in the order they must arrive: {150, 451} means that the transfer is announced
    // first and then fails.
    std::vector<int> expectedCodes;
};

// GoogleTest finds this function by the type of its argument and uses it to show the parameter in
// messages; without it the struct would appear as raw bytes.
void PrintTo(const ScriptedReplyCase& scriptedCase, std::ostream* stream)
{
    *stream << scriptedFtpModeName(scriptedCase.mode).toStdString() << ": " << scriptedCase.command.toStdString();
}

class ScriptedFtpReplies : public ::testing::TestWithParam<ScriptedReplyCase> { };

TEST_P(ScriptedFtpReplies, AnswersAsScripted)
{
    const ScriptedReplyCase& scriptedCase = GetParam();
    ScriptedFtpServer server(scriptedCase.mode);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    writeText(server.homeFolder() + QStringLiteral("/file.txt"), "file\n");
    ControlConnection control(server.port());
    ASSERT_EQ(control.login(server.username(), server.password()), 230) << server.log().toStdString();
    if (scriptedCase.passiveFirst) {
        ASSERT_EQ(control.command(QStringLiteral("PASV")).first, 227);
    }
    // Uses send() and not command(), because the loop below fetches the replies itself and some
    // cases have two of them.
    control.send(scriptedCase.command);
    std::vector<int> codes;
    // Reads as many replies as are expected. One that never comes is recorded as code 0 after the
    // time limit, so the comparison fails and shows which step was missing.
    for (std::size_t i = 0; i < scriptedCase.expectedCodes.size(); ++i)
        codes.push_back(control.reply().first);
    EXPECT_EQ(codes, scriptedCase.expectedCodes) << server.log().toStdString();
    // Nothing more follows the scripted replies (a stray reply would shift every later one).
    EXPECT_TRUE(control.staysSilent(100));
}

INSTANTIATE_TEST_SUITE_P(Modes, ScriptedFtpReplies,
    ::testing::Values(ScriptedReplyCase{ScriptedFtpMode::normal, QStringLiteral("MLST /file.txt"), false, {250}},
        ScriptedReplyCase{ScriptedFtpMode::normal, QStringLiteral("MFMT 20200102030405 file.txt"), false, {213}},
        ScriptedReplyCase{ScriptedFtpMode::noMachineListing, QStringLiteral("MLSD"), true, {500}},
        ScriptedReplyCase{ScriptedFtpMode::noMachineListing, QStringLiteral("MLST /file.txt"), false, {500}},
        ScriptedReplyCase{ScriptedFtpMode::noListAll, QStringLiteral("MLSD"), true, {500}},
        ScriptedReplyCase{ScriptedFtpMode::noListAll, QStringLiteral("LIST -a"), true, {501}},
        ScriptedReplyCase{
            ScriptedFtpMode::noModificationTime, QStringLiteral("MFMT 20200102030405 file.txt"), false, {502}},
        ScriptedReplyCase{ScriptedFtpMode::refuseList450, QStringLiteral("LIST"), true, {450}},
        ScriptedReplyCase{ScriptedFtpMode::refuseList450, QStringLiteral("MLSD"), true, {450}},
        ScriptedReplyCase{ScriptedFtpMode::refuseList450, QStringLiteral("NLST"), true, {450}},
        ScriptedReplyCase{ScriptedFtpMode::refuseAfter150, QStringLiteral("LIST -a"), true, {150, 451}},
        ScriptedReplyCase{ScriptedFtpMode::refuseAfter150, QStringLiteral("MLSD"), true, {150, 451}}),
    [](const ::testing::TestParamInfo<ScriptedReplyCase>& info) {
        // Builds the test name from the mode and the first word of the command. "LIST -a" ends in
        // "_LIST_all", which keeps it apart from a plain LIST, while the argument of "MLST
        // /file.txt" is dropped.
        QString name = scriptedFtpModeName(info.param.mode) + u'_' + info.param.command.section(u' ', 0, 0)
            + (info.param.command.contains(QStringLiteral(" -a")) ? QStringLiteral("_all") : QString());
        // GoogleTest allows only letters, digits and underscores in these names, so hyphens have
        // to go. Names must also stay unique: a second case with the same mode and command word
        // would clash.
        return name.remove(u'-').toStdString();
    });

TEST(ScriptedFtpServerTests, FeaturesLeaveOutWhatTheModeLacks)
{
    struct Row {
        ScriptedFtpMode mode;
        bool machineListing;
        bool modificationTime;
    };
    for (const Row& row :
        {Row{ScriptedFtpMode::normal, true, true}, Row{ScriptedFtpMode::noMachineListing, false, true},
            Row{ScriptedFtpMode::noModificationTime, true, false}}) {
        SCOPED_TRACE(scriptedFtpModeName(row.mode).toStdString());
        ScriptedFtpServer server(row.mode);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        ControlConnection control(server.port());
        ASSERT_EQ(control.login(server.username(), server.password()), 230);
        const auto [code, features] = control.command(QStringLiteral("FEAT"));
        EXPECT_EQ(code, 211);
        // Feature lines are indented by one space. MLST is followed by a list of facts, hence the
        // space after it in the search, whereas MFMT may end its line and is searched without one.
        EXPECT_EQ(features.contains(QStringLiteral(" MLST ")), row.machineListing) << features.toStdString();
        EXPECT_EQ(features.contains(QStringLiteral(" MFMT")), row.modificationTime) << features.toStdString();
    }
}

TEST(ScriptedFtpServerTests, PlainListingStillWorksWhereMachineListingIsMissing)
{
    // For a folder address curl sends a plain LIST, so neither the modes without machine listing
    // nor the one that refuses "LIST -a" may get in its way.
    for (const ScriptedFtpMode mode :
        {ScriptedFtpMode::normal, ScriptedFtpMode::noMachineListing, ScriptedFtpMode::noListAll}) {
        SCOPED_TRACE(scriptedFtpModeName(mode).toStdString());
        ScriptedFtpServer server(mode);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        writeText(server.homeFolder() + QStringLiteral("/listed.txt"), "x");
        const CommandResult listing
            = curl({QStringLiteral("--user"), userArgument(server.username(), server.password()),
                QStringLiteral("ftp://127.0.0.1:%1/").arg(server.port())});
        EXPECT_EQ(listing.status, 0) << listing.output.toStdString() << server.log().toStdString();
        EXPECT_TRUE(listing.output.contains(QStringLiteral("listed.txt"))) << listing.output.toStdString();
    }
}

TEST(ScriptedFtpServerTests, RefusedListingsAsLibcurlSeesThem)
{
    struct Row {
        ScriptedFtpMode mode;
        int curlStatus;
    };
    // libcurl takes a 450 to LIST for "no files found" (old servers answer an empty folder so)
    // and reports an empty listing with success; only a final error after 150 fails it (18:
    // "server did not report OK"). An FTP client on libcurl must tell the two apart itself.
    for (const Row& row : {Row{ScriptedFtpMode::refuseList450, 0}, Row{ScriptedFtpMode::refuseAfter150, 18}}) {
        SCOPED_TRACE(scriptedFtpModeName(row.mode).toStdString());
        ScriptedFtpServer server(row.mode);
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        const QString user = userArgument(server.username(), server.password());
        writeText(server.homeFolder() + QStringLiteral("/after.txt"), "after\n");
        const CommandResult listing
            = curl({QStringLiteral("--user"), user, QStringLiteral("ftp://127.0.0.1:%1/").arg(server.port())});
        EXPECT_EQ(listing.status, row.curlStatus) << listing.output.toStdString();
        // Holds for both rows: even where curl reports success, the file that is in the folder
        // must not show up in the listing.
        EXPECT_FALSE(listing.output.contains(QStringLiteral("after.txt"))) << listing.output.toStdString();
        // Downloads are not refused.
        const CommandResult download
            = curl({QStringLiteral("--user"), user, QStringLiteral("ftp://127.0.0.1:%1/after.txt").arg(server.port())});
        EXPECT_EQ(download.status, 0) << download.output.toStdString() << server.log().toStdString();
        EXPECT_EQ(download.output, QStringLiteral("after\n"));
    }
}

TEST(ScriptedFtpServerTests, ThrottledDownloadIsIntactButSlow)
{
    ScriptedFtpServer server(ScriptedFtpMode::throttledDownload);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    const QString user = userArgument(server.username(), server.password());
    // A short file goes through whole, which shows that the mode changes the pace and not the
    // content.
    writeText(server.homeFolder() + QStringLiteral("/small.txt"), "small\n");
    const CommandResult small
        = curl({QStringLiteral("--user"), user, QStringLiteral("ftp://127.0.0.1:%1/small.txt").arg(server.port())});
    EXPECT_EQ(small.status, 0) << small.output.toStdString();
    EXPECT_EQ(small.output, QStringLiteral("small\n"));

    // Four seconds' worth of data cannot arrive within one second: the transfer is still
    // running when curl gives up (28: operation timed out), as a cancel test needs it to be.
    writeText(server.homeFolder() + QStringLiteral("/large.bin"),
        QByteArray(4 * ScriptedFtpServer::throttledBytesPerSecond, 'x'));
    QString output;
    // Calls runCommand() directly to set a limit of 1 second in place of the 30 that curl()
    // passes. The data goes to /dev/null, so the output holds only messages.
    const int status = runCommand(QStringLiteral("curl"),
        {QStringLiteral("--silent"), QStringLiteral("--max-time"), QStringLiteral("1"), QStringLiteral("--user"), user,
            QStringLiteral("--output"), QStringLiteral("/dev/null"),
            QStringLiteral("ftp://127.0.0.1:%1/large.bin").arg(server.port())},
        &output);
    EXPECT_EQ(status, 28) << output.toStdString() << server.log().toStdString();
}

TEST(ScriptedFtpServerTests, SilentServerAcceptsButNeverAnswers)
{
    ScriptedFtpServer server(ScriptedFtpMode::silent);
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    ControlConnection first(server.port());
    ControlConnection second(server.port());
    ASSERT_TRUE(first.isConnected());
    ASSERT_TRUE(second.isConnected());
    // An ordinary FTP server greets with 220 as soon as a client connects. staysSilent() would
    // also return false if the server had hung up, so this checks that the connection is kept open
    // as well.
    EXPECT_TRUE(first.staysSilent(300));
    first.send(QStringLiteral("USER kestrova"));
    EXPECT_TRUE(first.staysSilent(300)) << "no greeting and no reply: the connection just hangs";
    // The second connection must have stayed silent too while the first one was in use.
    EXPECT_TRUE(second.staysSilent(100));
}

} // namespace
