#pragma once

#include <QString>
#include <QStringList>

// Masks one transcript line before it is stored, so no reader of a transcript ever sees a
// password: registered secrets, the argument of FTP's PASS and ACCT commands, and the
// password inside a URL's user information.
namespace Kestrova::Redactor {

// Six bullets (U+2022), what every masked secret becomes.
QString mask();

// 1. Every occurrence of each non-empty secret (exact, case-sensitive, left to right) becomes
//    the mask.
// 2. A line that, upper-cased, begins with "PASS " or "ACCT " keeps only that command word
//    and blank, as written, followed by the mask.
// 3. Otherwise "scheme://user:password@" keeps everything but the password.
QString redact(const QString& text, const QStringList& secrets);

} // namespace Kestrova::Redactor
