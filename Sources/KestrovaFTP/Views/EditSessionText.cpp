/*
 * Turns the snapshot of one editing session into the sentence its row shows, and tells which
 * states count as problems. Neither function keeps anything between calls.
 */
#include "KestrovaFTP/Views/EditSessionText.h"

#include "KestrovaFTP/Views/WindowFormats.h"

namespace Kestrova::EditSessionText {

QString status(const Snapshot& session)
{
    switch (session.state) {
    case Snapshot::State::watching: {
        const QString where = QStringLiteral("On ") + session.serverName + QStringLiteral(" at ") + session.remotePath
            + QLatin1Char('.');
        // Zero uploads means nothing has been saved yet, so the row gives a hint instead of a
        // count.
        if (session.uploads == 0)
            return where + QStringLiteral(" Save in your editor to upload.");
        return where + QStringLiteral(" Uploaded ") + QString::number(session.uploads) + QStringLiteral(" time(s), last at ")
            + (session.lastUpload ? WindowFormats::timeOfDay(*session.lastUpload) : QStringLiteral("--"))
            + QLatin1Char('.');
    }
    case Snapshot::State::uploading:
        return QStringLiteral("Uploading your changes\u2026");
    case Snapshot::State::conflict: {
        QString text = QStringLiteral("The server's copy changed");
        // The date needs both checks: an optional that is set can still hold an invalid QDateTime.
        // Without a usable date the sentence simply closes up around the gap.
        if (session.serverModified && session.serverModified->isValid())
            text += QStringLiteral(" (") + WindowFormats::dateAndTime(*session.serverModified) + QLatin1Char(')');
        return text + QStringLiteral(" since you opened it. Uploading would overwrite someone else's changes.");
    }
    // Leaves the switch for the return below it, which gives the function an ending on each path.
    case Snapshot::State::failed:
        break;
    }
    return QStringLiteral("Upload failed: ") + session.failureText + QStringLiteral(" Save again to retry.");
}

bool isProblem(Snapshot::State state)
{
    return state == Snapshot::State::conflict || state == Snapshot::State::failed;
}

} // namespace Kestrova::EditSessionText
