#pragma once

#include <cstdint>
#include <vector>

#include <QString>

#include "KestrovaCore/Model/ServerProtocol.h"

// What the location strip and the status bar of a connected browser window say, as pure
// functions of the model's values, so every text is checked without a window.
namespace Kestrova::BrowserStatusTexts {

// "5 items · 2 selected · 3 hidden": the visible count, the selection when there is one, and
// the items the hidden-files setting holds back, only while the filter field is exactly empty
// (a filter hides items too, and those are not "hidden").
QString summary(std::int64_t visibleCount, std::int64_t listedCount, std::int64_t selectedCount, const QString& filter);

// One path segment of the location strip.
struct Crumb {
    QString path;
    // The host for the root, else the last path component as it is.
    QString title;
    QString accessibleName;
    QString accessibleHint;
    // The current folder: drawn strong and tinted, and cannot be pressed.
    bool isCurrent = false;
    // A chevron follows every crumb but the current one.
    bool hasChevron = false;

    bool operator==(const Crumb&) const = default;
};

// The root first, the current folder last.
std::vector<Crumb> crumbs(const QString& path, const QString& host);

// How the status bar's security pill reads and is tinted.
struct SecurityPill {
    enum class Tint { success, warning };
    QString text;
    Tint tint = Tint::success;
    // A freedesktop icon name: a closed or an open lock.
    QString iconName;

    bool operator==(const SecurityPill&) const = default;
};

SecurityPill securityPill(ServerProtocol serverProtocol);

// "1 transfer", "3 transfers".
QString transfersButtonText(std::int64_t activeCount);

} // namespace Kestrova::BrowserStatusTexts
