#pragma once

#include <array>
#include <optional>

#include <QHashFunctions>
#include <QString>

namespace Kestrova {

// The one modal a browser window shows at a time. Whoever opens one (toolbar, context menu,
// menu bar) writes a case; closing it clears the value. `remove` (raw value "delete", a
// word C++ keeps for itself) and `upload` show the delete confirmation and the file picker,
// never a sheet.
enum class BrowserSheet { newFolder, rename, info, mirror, remove, upload, goTo };

inline constexpr std::array<BrowserSheet, 7> allBrowserSheets{
    BrowserSheet::newFolder, BrowserSheet::rename, BrowserSheet::info,  BrowserSheet::mirror,
    BrowserSheet::remove,    BrowserSheet::upload, BrowserSheet::goTo};

// "newFolder", "rename", "info", "mirror", "delete", "upload", "goTo".
QString rawValue(BrowserSheet sheet);
// The same text: a sheet's identity.
inline QString id(BrowserSheet sheet) { return rawValue(sheet); }
// The case whose raw value is exactly `text` (case-sensitive, no trimming); none otherwise.
std::optional<BrowserSheet> browserSheetFromRawValue(const QString& text);
// Whether the case is presented as a sheet (rather than a dialog or the file picker).
bool presentsAsSheet(BrowserSheet sheet);

inline size_t qHash(BrowserSheet sheet, size_t seed = 0)
{
    return ::qHash(rawValue(sheet), seed);
}

} // namespace Kestrova
