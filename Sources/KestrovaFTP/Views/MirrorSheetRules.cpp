/*
 * Turns a mirror plan and the form's choices into button states, confirmation texts and summary
 * lines. The functions keep no state, so equal arguments give equal answers. The same deleteStrays
 * choice runs through summary(), mirrorNowEnabled() and asksBeforeRunning(); passing all three the
 * same value keeps the words, the button and the question in agreement.
 */
#include "KestrovaFTP/Views/MirrorSheetRules.h"

#include <limits>

#include "KestrovaFTP/Views/WindowFormats.h"

namespace Kestrova::MirrorSheetRules {

double dateTolerance(ServerProtocol serverProtocol)
{
    // A source file 30 seconds later lies beyond the 2 of SFTP but within the 60 used for every
    // other protocol.
    return serverProtocol == ServerProtocol::sftp ? 2.0 : 60.0;
}

QString serverPath(const QString& serverFolder, const QString& relativePath)
{
    // The root "/" already ends in a slash, so "/" and "a.txt" give "/a.txt", while "/www" gives
    // "/www/a.txt". The relative path must not begin with a slash, or the result holds two in a
    // row.
    return serverFolder.endsWith(QLatin1Char('/')) ? serverFolder + relativePath
                                                   : serverFolder + QLatin1Char('/') + relativePath;
}

QString directionTitle(MirrorPlanner::Direction direction)
{
    return direction == MirrorPlanner::Direction::upload ? QStringLiteral("This computer \u2192 server (upload)")
                                                         : QStringLiteral("Server \u2192 this computer (download)");
}

QString strayWarning(MirrorPlanner::Direction direction)
{
    return direction == MirrorPlanner::Direction::upload
        ? QStringLiteral("Items on the server that aren't in the folder on this computer will be deleted permanently.")
        : QStringLiteral("Items in the folder on this computer that aren't on the server will be moved to the Trash.");
}

Summary summary(const MirrorPlanner::Plan& plan, bool deleteStrays)
{
    Summary result;
    // Type conflicts are tested on their own, so a plan that has them is never called in sync. On
    // this early return counts and rows stay empty.
    if (plan.isEmpty() && plan.typeConflicts.empty()) {
        result.inSync = QStringLiteral("Already in sync. %1 file(s) unchanged.").arg(plan.unchanged);
        return result;
    }
    // The cap keeps the total within a signed 64-bit integer: anything larger is shown as
    // 9223372036854775807 bytes would be.
    constexpr auto largestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    result.counts = QStringLiteral("%1 file(s) to copy (%2), %3 folder(s) to create, %4 unchanged.")
                        .arg(plan.copies.size())
                        .arg(WindowFormats::byteCount(std::min(plan.bytesToCopy(), largestSigned)))
                        .arg(plan.foldersToCreate.size())
                        .arg(plan.unchanged);
    if (!plan.strays.empty()) {
        result.strays = QStringLiteral("%1 stray item(s) at the destination%2.")
                            .arg(plan.strays.size())
                            .arg(deleteStrays ? QStringLiteral(" will be removed") : QStringLiteral(" will be left alone"));
        result.straysRemoved = deleteStrays;
    }
    if (!plan.typeConflicts.empty()) {
        result.typeConflicts =
            QStringLiteral("%1 item(s) are a file on one side and a folder on the other; they're skipped.")
                .arg(plan.typeConflicts.size());
    }
    for (const MirrorPlanner::Copy& copy : plan.copies) {
        QString note;
        // There is no default case: a reason added to the enum without a case here would give a
        // row with an empty note.
        switch (copy.reason) {
        case MirrorPlanner::Reason::newFile:
            note = QStringLiteral("new");
            break;
        case MirrorPlanner::Reason::sizeDiffers:
            note = QStringLiteral("size differs");
            break;
        case MirrorPlanner::Reason::newer:
            note = QStringLiteral("newer");
            break;
        }
        result.rows.push_back({copy.entry.relativePath, note, false});
    }
    // Strays that stay are counted above but get no row, so the list names only what a run would
    // copy or remove.
    if (deleteStrays) {
        for (const MirrorPlanner::Entry& stray : plan.strays)
            result.rows.push_back({stray.relativePath, QStringLiteral("remove"), true});
    }
    return result;
}

bool previewEnabled(bool hasLocalFolder, const QString& remoteFolderText, bool scanning)
{
    return hasLocalFolder && !remoteFolderText.isEmpty() && !scanning;
}

bool mirrorNowEnabled(const std::optional<MirrorPlanner::Plan>& plan, bool deleteStrays, bool running)
{
    if (!plan || running)
        return false;
    // Type conflicts don't count as work. A plan with nothing but 2 strays enables the button only
    // while deleteStrays is on.
    return !plan->copies.empty() || !plan->foldersToCreate.empty() || (deleteStrays && !plan->strays.empty());
}

bool asksBeforeRunning(const MirrorPlanner::Plan& plan, bool deleteStrays)
{
    return deleteStrays && !plan.strays.empty();
}

StraysConfirmation straysConfirmation(std::size_t strays, MirrorPlanner::Direction direction)
{
    const bool upload = direction == MirrorPlanner::Direction::upload;
    // Title, button and message are all strings filled in by position, so a swapped pair would
    // still compile.
    return {QStringLiteral("Delete %1 stray item(s)?").arg(strays),
        upload ? QStringLiteral("Mirror and Delete on Server") : QStringLiteral("Mirror and Move to Trash"),
        upload ? QStringLiteral("Deleting on the server can't be undone.")
               : QStringLiteral("You can restore them from the Trash.")};
}

QString missingServerFolder(const QString& serverFolder)
{
    return QStringLiteral("The folder \u201C%1\u201D doesn't exist on the server.").arg(serverFolder);
}

} // namespace Kestrova::MirrorSheetRules
