/*
 * Writes and reads whole files for tests; a failed or short write marks the running test as failed
 * but lets it go on, while a failed read gives empty bytes.
 */
#include "Support/TestFiles.h"

#include <gtest/gtest.h>

#include <QFile>

namespace KestrovaTest {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "couldn't write " << path.toStdString() << ": " << file.errorString().toStdString();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace KestrovaTest
