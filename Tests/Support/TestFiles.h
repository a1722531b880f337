#pragma once

#include <QByteArray>
#include <QString>

namespace KestrovaTest {

// Writes `bytes` as the whole file (created or truncated); a failure fails the running test.
void writeFile(const QString& path, const QByteArray& bytes);

// The whole file, empty when it cannot be read.
QByteArray readFile(const QString& path);

} // namespace KestrovaTest
