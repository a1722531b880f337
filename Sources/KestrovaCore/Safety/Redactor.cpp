#include "KestrovaCore/Safety/Redactor.h"

#include <QRegularExpression>

namespace Kestrova::Redactor {

namespace {

constexpr qsizetype commandPrefixLength = 5; // "PASS " and "ACCT "

// How many code units of `text` upper-case to the five-character command prefix. Normally
// five; fewer when a letter upper-cases to two ("paß " is "PASS "), so the cut never keeps a
// character of the argument.
qsizetype commandPrefixUnits(const QString& text)
{
    for (qsizetype units = 1; units <= text.size(); ++units) {
        if (text.left(units).toUpper().size() >= commandPrefixLength)
            return units;
    }
    return text.size();
}

bool startsWithSecretCommand(const QString& text)
{
    const QString upper = text.left(2 * commandPrefixLength).toUpper();
    return upper.startsWith(QLatin1String("PASS ")) || upper.startsWith(QLatin1String("ACCT "));
}

} // namespace

QString mask()
{
    return QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022");
}

QString redact(const QString& text, const QStringList& secrets)
{
    QString result = text;
    for (const QString& secret : secrets) {
        if (!secret.isEmpty())
            result.replace(secret, mask(), Qt::CaseSensitive);
    }

    // The command is recognised in the original line too: a short registered secret such as
    // "A" or "T" would otherwise break up "ACCT " in step 1 and let the argument through.
    if (startsWithSecretCommand(result))
        return result.left(commandPrefixUnits(result)) + mask();
    if (startsWithSecretCommand(text))
        return text.left(commandPrefixUnits(text)) + mask();

    // One compiled expression per thread: a QRegularExpression is reentrant, not thread-safe,
    // and transcripts are written from every connection's worker thread. Unicode properties
    // make \s match every white-space character, not only ASCII ones.
    thread_local const QRegularExpression urlPassword(
        QStringLiteral("([a-zA-Z][a-zA-Z0-9+.-]*://[^/\\s:@]*):[^@/\\s]*@"),
        QRegularExpression::UseUnicodePropertiesOption);
    if (!urlPassword.isValid())
        return result;
    return result.replace(urlPassword, QStringLiteral("\\1:") + mask() + QLatin1Char('@'));
}

} // namespace Kestrova::Redactor
