#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "KestrovaCore/Model/ServerProtocol.h"
#include "KestrovaCore/Sync/MirrorPlanner.h"

// What the mirror sheet decides and says, as functions of its state and the plan.
namespace Kestrova::MirrorSheetRules {

// How much later a source file must be to count as newer: SFTP keeps seconds, FTP servers
// round their listings to the minute.
double dateTolerance(ServerProtocol serverProtocol);

// The server path of a relative path of the plan below the server folder.
QString serverPath(const QString& serverFolder, const QString& relativePath);

QString directionTitle(MirrorPlanner::Direction direction);
// The warning shown while strays are to be removed.
QString strayWarning(MirrorPlanner::Direction direction);

struct SummaryRow {
    QString relativePath;
    // "new", "size differs", "newer" or, for a stray, "remove".
    QString note;
    bool isStray = false;

    bool operator==(const SummaryRow&) const = default;
};

struct Summary {
    // Set when there is nothing to do: "Already in sync. N file(s) unchanged."
    std::optional<QString> inSync;
    QString counts;
    std::optional<QString> strays;
    // Whether the strays line is the orange "will be removed" one.
    bool straysRemoved = false;
    std::optional<QString> typeConflicts;
    std::vector<SummaryRow> rows;

    bool operator==(const Summary&) const = default;
};

Summary summary(const MirrorPlanner::Plan& plan, bool deleteStrays);

// "Preview Changes": a folder on this computer, a server folder text (blanks count as text:
// they preview the browser's folder) and no preview running.
bool previewEnabled(bool hasLocalFolder, const QString& remoteFolderText, bool scanning);

// "Mirror Now": a plan with something to do (strays only when they are to be removed) and no
// run of this sheet under way.
bool mirrorNowEnabled(const std::optional<MirrorPlanner::Plan>& plan, bool deleteStrays, bool running);

// Whether "Mirror Now" asks first: strays are to be removed.
bool asksBeforeRunning(const MirrorPlanner::Plan& plan, bool deleteStrays);

struct StraysConfirmation {
    QString title;
    QString destructiveButton;
    QString message;

    bool operator==(const StraysConfirmation&) const = default;
};

StraysConfirmation straysConfirmation(std::size_t strays, MirrorPlanner::Direction direction);

// The preview's error for a server folder that is not there when it is the source.
QString missingServerFolder(const QString& serverFolder);

} // namespace Kestrova::MirrorSheetRules
