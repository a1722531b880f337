#include "KestrovaCore/Trust/KeychainError.h"

// GLib's headers use `signals` as a member name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace Kestrova {

KeychainError KeychainError::timedOut()
{
    return KeychainError{G_IO_ERROR_TIMED_OUT, QStringLiteral("The keyring service didn't answer in time."), true};
}

KeychainError KeychainError::unreachable(std::int32_t status, const QString& reason)
{
    QString trimmed = reason.trimmed();
    while (trimmed.endsWith(u'.'))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return KeychainError{status, QStringLiteral("The keyring service couldn't be reached."), true};
    return KeychainError{
        status, QStringLiteral("The keyring service couldn't be reached (") + trimmed + QStringLiteral(")."), true};
}

QString KeychainError::errorDescription() const
{
    const QString message = systemMessage.trimmed();
    if (message.isEmpty())
        return QStringLiteral("Keyring: error ") + QString::number(status);
    // Library messages come with or without a closing period; ours are sentences.
    const QChar last = message.back();
    if (last == u'.' || last == u'!' || last == u'?')
        return QStringLiteral("Keyring: ") + message;
    return QStringLiteral("Keyring: ") + message + u'.';
}

} // namespace Kestrova
