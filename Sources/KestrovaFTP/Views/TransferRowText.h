#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

#include "KestrovaCore/Transfers/ConflictInfo.h"
#include "KestrovaCore/Transfers/TransferJob.h"

// What a row of the transfers window says and offers for a job, as functions of the job.
namespace Kestrova::TransferRowText {

// "from <server> to <local folder name>" for a download, "to <server>: <remote folder>" for
// an upload.
QString route(const TransferJob& job);

// The status line under the name, by state.
QString subtitle(const TransferJob& job);

// The running state's parts: "<done> of <total>", the speed, the time left and the detail.
QString progressLine(const TransferJob& job);

// "“name” already exists: <size>, <date>. The download is <size>, <date>."
QString conflictMessage(const ConflictInfo& conflict, TransferJob::Direction direction);

// What a screen reader says for the row's text: "Download name, subtitle".
QString accessibilityLabel(const TransferJob& job);

enum class BadgeColour { warning, brand, danger, secondary, success };

struct Badge {
    // A symbol name: "arrow.down.circle", "questionmark.circle.fill", …
    QString symbol;
    BadgeColour colour;
    // Painted with the swirl gradient rather than its colour (while work goes on).
    bool swirl;

    bool operator==(const Badge&) const = default;
};

Badge badge(const TransferJob& job);

enum class RowButton { none, cancel, retryWithHelp, retry, reveal };

RowButton button(const TransferJob& job);

// The progress bar shows while a file (not a folder) runs.
bool showsProgress(const TransferJob& job);

} // namespace Kestrova::TransferRowText
