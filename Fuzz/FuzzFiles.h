#pragma once

#include <errno.h>

#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// What the fuzz targets that read files share: how a broken promise ends the run, and the
// scratch folder their inputs are written to.
namespace FuzzFiles {

// Ends the run with the target's name and what went wrong, so that the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, detail.toUtf8().constData());
    std::abort();
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("a file the store wrote or kept can't be read", path);
    return file.readAll();
}

inline void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("the input file can't be written", path);
}

inline const QTemporaryDir& scratch()
{
    static const QTemporaryDir folder;
    if (!folder.isValid())
        fail("no scratch folder");
    return folder;
}

inline QStringList filesIn(const QString& folderPath)
{
    return QDir(folderPath).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

inline void removeEverythingIn(const QString& folderPath)
{
    QDir folder(folderPath);
    for (const QString& name : filesIn(folderPath))
        folder.remove(name);
}

} // namespace FuzzFiles
