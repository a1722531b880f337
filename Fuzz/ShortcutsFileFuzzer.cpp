// Feeds arbitrary bytes as the shortcuts file and checks what must hold for any file found on
// the disk at start-up:
// - nothing crashes, reads out of bounds, overflows or leaks (the sanitizers);
// - a file that loads is written back by the next save in a form that loads to the same
//   shortcuts and recents: a save never loses or changes what was read;
// - a file that does not load is moved aside byte for byte, the store starts empty with the
//   launch problem that names the kept copy, and its next save succeeds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "KestrovaCore/Store/ShortcutStore.h"
#include "FuzzFiles.h"

namespace {

using namespace Kestrova;
using namespace FuzzFiles;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = scratch().filePath(QStringLiteral("shortcuts.json"));
    removeEverythingIn(scratch().path());
    writeAll(path, bytes);

    const ShortcutStore store(path);
    const auto decoded = ShortcutStore::decode(bytes);
    const auto loaded = store.load();
    if (decoded.has_value() != loaded.has_value())
        fail("load and decode disagree");

    if (loaded) {
        if (*loaded != *decoded)
            fail("load and decode read different contents");
        if (readAll(path) != bytes)
            fail("a file that loads was changed by loading it");
        if (auto saved = store.save(*loaded); !saved)
            fail("a file that loads can't be saved over", saved.error());
        const auto reloaded = store.load();
        if (!reloaded)
            fail("the saved file does not load", reloaded.error().errorDescription());
        if (reloaded->shortcuts != loaded->shortcuts || reloaded->recents != loaded->recents)
            fail("a save lost or changed what was read");
        // The written form is settled: writing what was read back gives the same bytes.
        if (ShortcutStore::encode(*reloaded) != readAll(path))
            fail("the written form is not settled");
        return 0;
    }

    const ShortcutStore::LoadError& problem = loaded.error();
    if (problem.kind != ShortcutStore::LoadError::Kind::unreadable)
        fail("an unreadable file was not moved aside", problem.errorDescription());
    if (QFileInfo::exists(path))
        fail("an unreadable file stayed in place");
    if (readAll(problem.backup) != bytes)
        fail("the copy kept aside is not the file as it was");
    if (!problem.errorDescription().contains(QFileInfo(problem.backup).fileName()))
        fail("the launch problem does not name the kept copy", problem.errorDescription());
    const auto empty = store.load();
    if (!empty || !empty->shortcuts.isEmpty() || !empty->recents.isEmpty())
        fail("the store does not start empty after an unreadable file");
    if (auto saved = store.save(ShortcutStore::Contents{}); !saved)
        fail("the first save after an unreadable file fails", saved.error());
    return 0;
}
