/*
 * Maps the modal cases to the text that names them and back, and tells which of them appear as
 * sheets. The reverse lookup runs each case through the forward switch, so both directions share
 * one table of words.
 */
#include "KestrovaFTP/Views/BrowserSheet.h"

namespace Kestrova {

QString rawValue(BrowserSheet sheet)
{
    switch (sheet) {
    case BrowserSheet::newFolder:
        return QStringLiteral("newFolder");
    case BrowserSheet::rename:
        return QStringLiteral("rename");
    case BrowserSheet::info:
        return QStringLiteral("info");
    case BrowserSheet::mirror:
        return QStringLiteral("mirror");
    case BrowserSheet::remove:
        return QStringLiteral("delete");
    case BrowserSheet::upload:
        return QStringLiteral("upload");
    case BrowserSheet::goTo:
        return QStringLiteral("goTo");
    }
    return {};
}

std::optional<BrowserSheet> browserSheetFromRawValue(const QString& text)
{
    // A linear search: "delete" gives `remove`, while "remove" or empty text matches nothing.
    for (const BrowserSheet sheet : allBrowserSheets) {
        if (rawValue(sheet) == text)
            return sheet;
    }
    return std::nullopt;
}

bool presentsAsSheet(BrowserSheet sheet)
{
    return sheet != BrowserSheet::remove && sheet != BrowserSheet::upload;
}

} // namespace Kestrova
