#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

// What a row of the "Editing" section says about a file open in an editor.
namespace Kestrova::EditSessionText {

// The session as the row reads it.
struct Snapshot {
    enum class State { conflict, failed, watching, uploading };

    QString serverName;
    QString remotePath;
    State state = State::watching;
    int uploads = 0;
    std::optional<QDateTime> lastUpload;
    // conflict: the server copy's date, when the server gave one.
    std::optional<QDateTime> serverModified;
    // failed: why the upload failed.
    QString failureText;
};

QString status(const Snapshot& session);

// Conflicts and failures are shown in red.
bool isProblem(Snapshot::State state);

} // namespace Kestrova::EditSessionText
