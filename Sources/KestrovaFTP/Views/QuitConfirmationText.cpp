/*
 * Builds the warning for a user who quits with work going on, and gives no text when there is
 * nothing to warn about.
 */
#include "KestrovaFTP/Views/QuitConfirmationText.h"

#include <QStringList>

namespace Kestrova::QuitConfirmationText {

std::optional<QString> informativeText(int unfinishedTransfers, int openEditSessions)
{
    QStringList lines;
    if (unfinishedTransfers >= 1) {
        lines << QString::number(unfinishedTransfers) + QStringLiteral(" transfer")
                + (unfinishedTransfers == 1 ? QStringLiteral(" is") : QStringLiteral("s are"))
                + QStringLiteral(" not finished and will stop. Partial downloads are kept and resume the next time "
                                 "you download the same file.");
    }
    if (openEditSessions >= 1) {
        lines << QString::number(openEditSessions) + QStringLiteral(" file")
                + (openEditSessions == 1 ? QStringLiteral(" is") : QStringLiteral("s are"))
                + QStringLiteral(" open for editing. Changes saved after quitting won't be uploaded.");
    }
    // Counts below 1 add no line, so (0, 0) gives nullopt, while (1, 2) gives "1 transfer is not
    // finished…", an empty line and "2 files are open for editing…".
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(QStringLiteral("\n\n"));
}

} // namespace Kestrova::QuitConfirmationText
