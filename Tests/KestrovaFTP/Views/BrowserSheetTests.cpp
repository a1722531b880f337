/*
 * Pins down the text names of the browser sheets: which strings parse, that names survive a round
 * trip, and which sheets count as presented. The checks loop over allBrowserSheets, so a sheet
 * added to that list is covered too, once the expected count of 7 is raised.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "KestrovaFTP/Views/BrowserSheet.h"

namespace Kestrova {
namespace {

TEST(BrowserSheet, RawValuesAreExactCaseNames)
{
    struct Case {
        const char* text;
        std::optional<BrowserSheet> sheet;
    };
    // Matching is exact, with no trimming or case folding. The remove sheet is spelled "delete", a
    // C++ keyword that can't name an enumerator, so "remove" itself must not parse.
    const Case cases[] = {
        {"newFolder", BrowserSheet::newFolder},
        {"rename", BrowserSheet::rename},
        {"info", BrowserSheet::info},
        {"mirror", BrowserSheet::mirror},
        {"delete", BrowserSheet::remove},
        {"upload", BrowserSheet::upload},
        {"goTo", BrowserSheet::goTo},
        {"goto", std::nullopt},
        {"GoTo", std::nullopt},
        {" goTo", std::nullopt},
        {"goTo ", std::nullopt},
        {"", std::nullopt},
        {"remove", std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.text);
        EXPECT_EQ(browserSheetFromRawValue(QString::fromUtf8(each.text)), each.sheet);
    }
}

TEST(BrowserSheet, EveryCaseRoundTripsAndHasADistinctIdentity)
{
    QSet<QString> ids;
    for (const BrowserSheet sheet : allBrowserSheets) {
        EXPECT_EQ(browserSheetFromRawValue(rawValue(sheet)), sheet);
        EXPECT_EQ(id(sheet), rawValue(sheet));
        EXPECT_EQ(qHash(sheet, 7), qHash(rawValue(sheet), 7));
        ids.insert(id(sheet));
    }
    // A set drops duplicates, so 7 entries mean no two sheets share an id.
    EXPECT_EQ(ids.size(), 7);
}

TEST(BrowserSheet, DeleteAndUploadAreNeverSheets)
{
    for (const BrowserSheet sheet : allBrowserSheets)
        EXPECT_EQ(presentsAsSheet(sheet), sheet != BrowserSheet::remove && sheet != BrowserSheet::upload) << rawValue(sheet).toStdString();
}

} // namespace
} // namespace Kestrova
