#pragma once

#include <optional>

#include <QString>

// The text of the confirmation shown when the user quits with work still going on.
namespace Kestrova::QuitConfirmationText {

inline const QString title = QStringLiteral("Quit KestrovaFTP?");

// The informative text for n unfinished transfers and m files open for editing: one line per
// non-zero count, joined by a blank line; nothing when both are zero (quit without asking).
std::optional<QString> informativeText(int unfinishedTransfers, int openEditSessions);

} // namespace Kestrova::QuitConfirmationText
