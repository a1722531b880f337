// Feeds arbitrary bytes as the stored settings value and checks what must hold for any value
// found in the user's configuration at start-up:
// - nothing crashes, reads out of bounds, overflows or leaks (the sanitizers);
// - what is read is always usable: the three ranged numbers within their ranges;
// - a value that decodes is saved back in a form that decodes to the same settings, so a save
//   never changes a choice the user made;
// - the settings file holding the value (and a key of something else) loads to what decoding
//   the value gives, or to the defaults, and loading changes nothing in the file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "KestrovaCore/Store/AppSettings.h"
#include "FuzzFiles.h"

namespace {

using namespace Kestrova;
using namespace FuzzFiles;

void checkRanges(const AppSettings& settings, const char* where)
{
    if (settings.connectionsPerServer < AppSettings::minimumConnectionsPerServer
        || settings.connectionsPerServer > AppSettings::maximumConnectionsPerServer
        || settings.timeoutSeconds < AppSettings::minimumTimeoutSeconds
        || settings.timeoutSeconds > AppSettings::maximumTimeoutSeconds
        || settings.automaticRetries < AppSettings::minimumAutomaticRetries
        || settings.automaticRetries > AppSettings::maximumAutomaticRetries)
        fail("a number outside its range", QString::fromLatin1(where));
}

// The file's bytes, or none where it isn't there.
QByteArray contentsOrNothing(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const std::optional<AppSettings> decoded = AppSettings::decode(bytes);
    if (decoded) {
        checkRanges(*decoded, "decoded");
        const std::optional<AppSettings> again = AppSettings::decode(decoded->clamped().encoded());
        if (!again)
            fail("the saved form of a value that decodes does not decode", QString::fromUtf8(decoded->encoded()));
        if (*again != decoded->clamped())
            fail("saving changed a setting", QString::fromUtf8(decoded->encoded()));
    }

    // Through the configuration file, as the application reads it. QSettings keeps files it
    // has read in a cache of its own, so each input gets a file name of its own.
    static std::uint64_t counter = 0;
    const QString path = scratch().filePath(QStringLiteral("settings-%1.conf").arg(++counter));
    {
        QSettings writer(path, QSettings::IniFormat);
        writer.setValue(QLatin1String(AppSettings::storageKey), bytes);
        writer.setValue(QStringLiteral("window/geometry"), QByteArray("kept"));
        writer.sync();
        if (writer.status() != QSettings::NoError)
            fail("the settings file can't be written");
    }
    const QByteArray written = contentsOrNothing(path);
    {
        QSettings reader(path, QSettings::IniFormat);
        const AppSettings loaded = AppSettings::load(reader);
        checkRanges(loaded, "loaded");
        if (loaded != decoded.value_or(AppSettings()).clamped())
            fail("loading the file gives other settings than decoding the value");
    }
    if (contentsOrNothing(path) != written)
        fail("loading changed the settings file");
    QFile::remove(path);
    return 0;
}
