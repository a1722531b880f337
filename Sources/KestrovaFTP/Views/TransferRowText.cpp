/*
 * Derives what a transfer row says and offers from the job's state at the moment of the call;
 * nothing is cached, so a changed job needs only a repaint. The subtitle function picks the line
 * by state, hands a running job to progressLine, builds on route for queued and completed ones,
 * and is itself reused for the screen reader's label. The switches on the state have no default:
 * kinds that share an answer break out to the return at the end, which also covers a kind without
 * a case.
 */
#include "KestrovaFTP/Views/TransferRowText.h"

#include <algorithm>

#include <QFileInfo>
#include <QStringList>

#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaFTP/Views/WindowFormats.h"

namespace Kestrova::TransferRowText {

namespace {

using Kind = TransferJob::State::Kind;

QString directionArrow(const TransferJob& job)
{
    return job.direction() == TransferJob::Direction::download ? QStringLiteral("arrow.down.circle")
                                                               : QStringLiteral("arrow.up.circle");
}

} // namespace

QString route(const TransferJob& job)
{
    if (job.direction() == TransferJob::Direction::download) {
        // The inner QFileInfo drops the last path component and the outer one takes the folder's
        // own name, so /data/in/a.txt gives "in". A file directly under the root gives an empty
        // name.
        const QString folder = QFileInfo(QFileInfo(job.localURL()).path()).fileName();
        return QStringLiteral("from ") + job.server().displayName() + QStringLiteral(" to ") + folder;
    }
    return QStringLiteral("to ") + job.server().displayName() + QStringLiteral(": ") + RemotePath::parent(job.remotePath());
}

QString progressLine(const TransferJob& job)
{
    QStringList parts;
    parts << WindowFormats::byteCount(job.bytesDone()) + QStringLiteral(" of ")
            + WindowFormats::byteCountOrUnknown(job.totalBytes());
    // An unknown or zero speed adds no part; NaN fails this comparison too, so it never reaches
    // the cast.
    if (job.bytesPerSecond() > 0) {
        // A speed beyond the 64-bit range is only a glitch of the sampling; it reads as the cap.
        const double speed = std::min(job.bytesPerSecond(), 9.2e18);
        // Converting a double that the integer type can't hold is undefined, so the cap has to
        // come first. 9.2e18 lies just below 2^63, and infinity is brought down to it as well.
        parts << WindowFormats::byteCount(static_cast<std::uint64_t>(speed)) + QStringLiteral("/s");
    }
    if (const auto left = job.secondsRemaining())
        parts << WindowFormats::shortDuration(*left) + QStringLiteral(" left");
    if (!job.detail().isEmpty())
        parts << job.detail();
    // Only parts that exist were added, so the separator never appears doubled or at an end.
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString subtitle(const TransferJob& job)
{
    const TransferJob::State& state = job.state();
    switch (state.kind()) {
    case Kind::waitingForDecision:
        return QStringLiteral("Already exists. Choose what to do.");
    case Kind::retrying:
        // Shown as it is: a retrying job with an empty detail has an empty status line.
        return job.detail();
    case Kind::failed:
        return state.failureText();
    case Kind::queued:
        return QStringLiteral("Waiting \u00B7 ") + route(job);
    case Kind::scanning:
        return QStringLiteral("Listing folder contents\u2026");
    case Kind::running:
        return progressLine(job);
    case Kind::completed:
        // A detail replaces the whole "Done" line, size and route included.
        if (!job.detail().isEmpty())
            return job.detail();
        return QStringLiteral("Done \u00B7 ") + WindowFormats::byteCountOrUnknown(job.totalBytes()) + QLatin1Char(' ')
            + route(job);
    case Kind::skipped:
        return QStringLiteral("Skipped (already exists)");
    case Kind::cancelled:
        break;
    }
    return QStringLiteral("Cancelled");
}

QString conflictMessage(const ConflictInfo& conflict, TransferJob::Direction direction)
{
    QString message = QStringLiteral("\u201C") + conflict.name + QStringLiteral("\u201D already exists: ")
        + WindowFormats::byteCountOrUnknown(conflict.existingSize) + QStringLiteral(", ")
        + WindowFormats::dateAndTimeOrUnknown(conflict.existingDate) + QStringLiteral(". The ")
        + (direction == TransferJob::Direction::download ? QStringLiteral("download") : QStringLiteral("upload"))
        + QStringLiteral(" is ") + WindowFormats::byteCountOrUnknown(conflict.incomingSize);
    // Unlike the existing file's date, a missing incoming date is left out rather than shown as
    // unknown. The first test must stay first, as the arrow needs a value to be there.
    if (conflict.incomingDate && conflict.incomingDate->isValid())
        message += QStringLiteral(", ") + WindowFormats::dateAndTime(*conflict.incomingDate);
    return message + QLatin1Char('.');
}

QString accessibilityLabel(const TransferJob& job)
{
    return (job.direction() == TransferJob::Direction::download ? QStringLiteral("Download ") : QStringLiteral("Upload "))
        + job.name() + QStringLiteral(", ") + subtitle(job);
}

Badge badge(const TransferJob& job)
{
    switch (job.state().kind()) {
    case Kind::waitingForDecision:
        return {QStringLiteral("questionmark.circle.fill"), BadgeColour::warning, false};
    case Kind::retrying:
    case Kind::scanning:
    case Kind::running:
        // The swirl marks work in progress. A queued job has the same arrow without it, which
        // tells waiting from working.
        return {directionArrow(job), BadgeColour::brand, true};
    case Kind::failed:
        return {QStringLiteral("exclamationmark.triangle.fill"), BadgeColour::danger, false};
    case Kind::queued:
        return {directionArrow(job), BadgeColour::secondary, false};
    case Kind::completed:
        return {QStringLiteral("checkmark.circle.fill"), BadgeColour::success, false};
    case Kind::skipped:
    case Kind::cancelled:
        break;
    }
    return {QStringLiteral("minus.circle"), BadgeColour::secondary, false};
}

RowButton button(const TransferJob& job)
{
    switch (job.state().kind()) {
    case Kind::failed:
        return RowButton::retryWithHelp;
    case Kind::cancelled:
        return RowButton::retry;
    case Kind::completed:
        // Reveal needs a finished local file, so a finished upload offers no button.
        return job.direction() == TransferJob::Direction::download ? RowButton::reveal : RowButton::none;
    case Kind::skipped:
        return RowButton::none;
    case Kind::waitingForDecision:
    case Kind::retrying:
    case Kind::queued:
    case Kind::scanning:
    case Kind::running:
        break;
    }
    // Cancel is the fallback, so a kind added without its own case would be offered as
    // cancellable.
    return RowButton::cancel;
}

bool showsProgress(const TransferJob& job)
{
    // A running folder gets no bar, though its status line still comes from progressLine.
    return job.state().kind() == Kind::running && !job.isFolder();
}

} // namespace Kestrova::TransferRowText
