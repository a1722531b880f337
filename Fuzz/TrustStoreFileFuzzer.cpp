// Feeds arbitrary bytes as the known-hosts file and checks what must hold for any file found on
// the disk at start-up:
// - nothing crashes, reads out of bounds, overflows or leaks (the sanitizers);
// - a file that loads is left as it is, and after a key is accepted the file written then
//   loads again with every record that was read, plus the new one: accepting a key never
//   loses or changes the others;
// - a file that does not load is moved aside byte for byte, the store starts empty with no
//   problem to show, and accepting a key then writes a file that loads.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "KestrovaCore/Trust/TrustStore.h"
#include "FuzzFiles.h"

namespace {

using namespace Kestrova;
using namespace FuzzFiles;

const QString acceptedEndpoint = QStringLiteral("fuzz.example:22");

// Accepts one more key and checks that the file written then loads with `expected` and it.
void acceptAndReload(TrustStore& store, const QString& path, TrustStore::File expected)
{
    const auto accepted = store.trust(
        acceptedEndpoint, TrustStore::Record::Kind::sshHostKey, QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:x"));
    if (!accepted)
        fail("accepting a key can't write the file", accepted.error());
    const auto added = store.record(acceptedEndpoint, TrustStore::Record::Kind::sshHostKey);
    if (!added)
        fail("the accepted key is not answered");
    expected.records.insert_or_assign(TrustStore::recordKey(acceptedEndpoint, TrustStore::Record::Kind::sshHostKey), *added);

    const TrustStore reloaded(path);
    if (!QFileInfo::exists(path))
        fail("the file written after accepting a key does not load", filesIn(scratch().path()).join(u' '));
    if (reloaded.contents() != expected)
        fail("accepting a key lost or changed a record", QString::fromUtf8(readAll(path)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = scratch().filePath(QStringLiteral("known-hosts.json"));
    removeEverythingIn(scratch().path());
    writeAll(path, bytes);

    TrustStore store(path);
    if (!store.loadProblem().isEmpty())
        fail("a file in a writable folder could not be moved aside", store.loadProblem());

    if (QFileInfo::exists(path)) {
        // Loaded: the file stays as it was until something changes.
        if (readAll(path) != bytes)
            fail("a file that loads was changed by loading it");
        acceptAndReload(store, path, store.contents());
        return 0;
    }

    const QStringList kept = filesIn(scratch().path());
    if (kept.size() != 1 || !kept.front().startsWith(QStringLiteral("known-hosts.unreadable-")))
        fail("an unreadable file was not moved aside", kept.join(u' '));
    if (readAll(scratch().filePath(kept.front())) != bytes)
        fail("the copy kept aside is not the file as it was");
    if (!store.contents().records.empty())
        fail("the store does not start empty after an unreadable file");
    acceptAndReload(store, path, TrustStore::File{});
    return 0;
}
