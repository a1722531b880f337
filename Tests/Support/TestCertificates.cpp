/*
 * Makes short-lived RSA keys and certificates for test servers by running the openssl command line
 * in one temporary folder. The constructor, reached through authority(), creates a CA there and
 * points OpenSSL's certificate variables at it. issue() and selfSigned() both go through make(),
 * which numbers the files, writes a configuration, runs openssl and reads the fingerprint back
 * from the finished certificate. A failing openssl run marks the current test as failed, yet the
 * caller still gets a ServerCertificate, whose paths may then name files that don't exist.
 */
#include "Support/TestCertificates.h"

#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "Support/ChildProcess.h"

namespace KestrovaTest {

// Deleting this removes the directory with every key and certificate in it, as QTemporaryDir does
// by default. The mutex guards nextNumber alone; the CA paths are set in the constructor and only
// read afterwards, so make() uses them without the lock.
struct TestCertificates::Folder {
    QTemporaryDir directory{QDir::tempPath() + QStringLiteral("/kestrova-certificates-XXXXXX")};
    std::mutex mutex;
    int nextNumber = 0;
    QString caCertificatePath;
    QString caKeyPath;
};

namespace {

bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) >= 0;
}

bool runOpenssl(const QStringList& arguments)
{
    QString output;
    const int status = runCommand(QStringLiteral("openssl"), arguments, &output);
    if (status != 0) {
        // ADD_FAILURE doesn't end the test or leave the function, so the caller goes on; make()
        // uses the returned false to skip signing a request that wasn't made.
        ADD_FAILURE() << "openssl " << arguments.join(u' ').toStdString() << " failed (" << status
                      << "): " << output.toStdString();
        return false;
    }
    return true;
}

// The SHA-256 of the DER inside a PEM certificate file, as the certificate evaluation writes it.
QString pemFingerprint(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray base64;
    bool inside = false;
    // Joins the base64 lines between the markers and stops at the first END line, so in a file
    // with several certificates only the first counts.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("-----BEGIN CERTIFICATE-----"))
            inside = true;
        else if (trimmed.startsWith("-----END CERTIFICATE-----"))
            break;
        else if (inside)
            base64 += trimmed;
    }
    // The digest is taken over the decoded DER, not the PEM text. Its 32 bytes come out as
    // upper-case pairs with colons: bytes 0a ff … give "SHA256:0A:FF:…".
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromBase64(base64), QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest.toHex(':').toUpper());
}

// A request configuration of its own, so the host's openssl.cnf (whose defaults would make
// every certificate a CA) plays no part.
QString configuration(const QString& commonName, const QString& extensions)
{
    // One text serves both ways of signing: "req -x509" finds the [extensions] section through
    // x509_extensions, while make() names that section itself when the CA signs. "prompt = no"
    // takes the name from [dn] instead of asking for it. The two-argument arg() fills both places
    // in one pass, so a "%2" inside the common name would stay as it is.
    return QStringLiteral("[req]\nprompt = no\ndistinguished_name = dn\nx509_extensions = extensions\n"
                          "[dn]\nCN = %1\n[extensions]\n%2")
        .arg(commonName, extensions);
}

} // namespace

TestCertificates::TestCertificates() : folder_(new Folder)
{
    // Returns before the environment is touched, so the certificate variables keep their former
    // values.
    if (!folder_->directory.isValid()) {
        ADD_FAILURE() << "no temporary folder for the test certificates";
        return;
    }
    const QString base = folder_->directory.path();
    folder_->caCertificatePath = base + QStringLiteral("/ca.pem");
    folder_->caKeyPath = base + QStringLiteral("/ca-key.pem");
    const QString configPath = base + QStringLiteral("/ca.cnf");
    // CA:TRUE and keyCertSign are what let a verifier accept other certificates signed with this
    // key.
    writeText(configPath,
        configuration(QStringLiteral("Kestrova Test CA"),
            QStringLiteral("basicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                           "subjectKeyIdentifier = hash\n")));
    // "-x509" makes the certificate self-signed, and "-nodes" leaves the key unencrypted, so that
    // make() can sign with it without a passphrase prompt.
    runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"), configPath,
        QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
        folder_->caKeyPath, QStringLiteral("-out"), folder_->caCertificatePath, QStringLiteral("-days"),
        QStringLiteral("3")});

    // The system store reads these once, when the first evaluation builds it. An empty
    // certificate folder keeps the host's own CAs out, so only this CA is trusted.
    const QString emptyFolder = base + QStringLiteral("/no-certificates");
    QDir().mkpath(emptyFolder);
    ::setenv("SSL_CERT_FILE", QFile::encodeName(folder_->caCertificatePath).constData(), 1);
    ::setenv("SSL_CERT_DIR", QFile::encodeName(emptyFolder).constData(), 1);
}

TestCertificates::~TestCertificates()
{
    delete folder_;
}

TestCertificates& TestCertificates::authority()
{
    // Lives until the process ends; its destructor removes the folder.
    static TestCertificates instance;
    // C++ initialises a function's static once even when several threads arrive together, so they
    // all get the same CA.
    return instance;
}

QString TestCertificates::caCertificatePath() const
{
    return folder_->caCertificatePath;
}

ServerCertificate TestCertificates::issue(const QStringList& dnsNames, const QStringList& ipAddresses)
{
    return make(dnsNames, ipAddresses, true);
}

ServerCertificate TestCertificates::selfSigned(const QStringList& dnsNames, const QStringList& ipAddresses)
{
    return make(dnsNames, ipAddresses, false);
}

ServerCertificate TestCertificates::make(const QStringList& dnsNames, const QStringList& ipAddresses, bool signedByAuthority)
{
    int number = 0;
    {
        // Held only while a number is taken, so threads can run the slow key generation side by
        // side. The first certificate gets server-0.pem, server-0-key.pem and server-0.cnf, the
        // next server-1 and so on.
        std::lock_guard lock(folder_->mutex);
        number = folder_->nextNumber++;
    }
    const QString stem = folder_->directory.path() + QStringLiteral("/server-%1").arg(number);
    ServerCertificate result;
    result.certificatePath = stem + QStringLiteral(".pem");
    result.keyPath = stem + QStringLiteral("-key.pem");

    QStringList alternativeNames;
    for (const QString& name : dnsNames)
        alternativeNames << QStringLiteral("DNS:") + name;
    for (const QString& address : ipAddresses)
        alternativeNames << QStringLiteral("IP:") + address;
    QString extensions = QStringLiteral("basicConstraints = critical,CA:FALSE\n"
                                        "keyUsage = critical,digitalSignature,keyEncipherment\n"
                                        "extendedKeyUsage = serverAuth\nsubjectKeyIdentifier = hash\n");
    // openssl rejects a subjectAltName without a value, so with no names at all the line is left
    // out.
    if (!alternativeNames.isEmpty())
        extensions += QStringLiteral("subjectAltName = ") + alternativeNames.join(u',') + u'\n';
    // openssl limits a common name to 64 characters, so the first DNS name has to fit in that even
    // though it is also listed as an alternative name.
    const QString commonName = dnsNames.isEmpty() ? QStringLiteral("Kestrova Test Server") : dnsNames.first();
    const QString configPath = stem + QStringLiteral(".cnf");
    writeText(configPath, configuration(commonName, extensions));
    // A random serial, so two certificates of the one CA never share issuer and serial.
    const QString serial = QStringLiteral("0x") + QString::number(QRandomGenerator::global()->generate64() >> 1, 16);

    if (!signedByAuthority) {
        // Key, signature and certificate come from one command here, and the configuration's
        // x509_extensions entry supplies the extensions.
        runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"), configPath,
            QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
            result.keyPath, QStringLiteral("-out"), result.certificatePath, QStringLiteral("-days"), QStringLiteral("3"),
            QStringLiteral("-set_serial"), serial});
    } else {
        const QString requestPath = stem + QStringLiteral(".csr");
        // Makes the key and a request with the name and public key. Without "-x509" the extensions
        // section isn't used, so the request carries none of it.
        if (runOpenssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"), configPath,
                QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), result.keyPath, QStringLiteral("-out"), requestPath})) {
            // The extensions have to be given again at signing through -extfile and -extensions;
            // without them the certificate would lack its alternative names and fail host name
            // checks. -set_serial also spares openssl a serial number file beside the CA.
            runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), requestPath,
                QStringLiteral("-CA"), folder_->caCertificatePath, QStringLiteral("-CAkey"), folder_->caKeyPath,
                QStringLiteral("-set_serial"), serial, QStringLiteral("-days"), QStringLiteral("3"),
                QStringLiteral("-extfile"), configPath, QStringLiteral("-extensions"), QStringLiteral("extensions"),
                QStringLiteral("-out"), result.certificatePath});
        }
    }
    // Both branches write to the same path. If openssl left no file there, the fingerprint is
    // empty.
    result.fingerprint = pemFingerprint(result.certificatePath);
    return result;
}

} // namespace KestrovaTest
