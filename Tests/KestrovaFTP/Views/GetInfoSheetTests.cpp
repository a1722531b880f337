/*
 * Drives the Get Info sheet through real clicks and key presses and checks that its widgets agree
 * with each other. An edit in the octal field or the checkbox matrix shows up in the other one and
 * in the Apply button, and pressing Return emits applyRequested when applying is allowed. The
 * tests also cover a sheet without a recursive switch and the layout of a long value. Text is
 * typed after the field gets the focus and its content is selected, so that it replaces the old
 * mode.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QCheckBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "KestrovaFTP/Views/ElidedLabel.h"
#include "KestrovaFTP/Views/GetInfoSheet.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

// Without a mode the folder's permissions are unknown, the case in which the sheet must wait for
// an edit before it applies anything.
RemoteItem folder(QString name, std::optional<std::uint16_t> mode = std::nullopt)
{
    RemoteItem item;
    item.name = name;
    item.path = "/srv/" + name;
    item.kind = RemoteItem::Kind::directory;
    item.permissions = mode;
    return item;
}

} // namespace

TEST(GetInfoSheet, StrayReturnOnFoldersWithUnknownPermissionsAppliesNothing)
{
    GetInfoSheet sheet({folder("site"), folder("logs")}, {});
    // The recorded arguments are the items at 0, the mode at 1 and the recursive choice at 2; the
    // checks below read them by position.
    QSignalSpy applied(&sheet, &GetInfoSheet::applyRequested);
    sheet.open();
    ASSERT_NE(sheet.recursiveBox(), nullptr);
    sheet.recursiveBox()->setFocus();

    // Nothing has been edited yet, so Return must neither emit the signal nor close the sheet.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(applied.count(), 0);
    EXPECT_TRUE(sheet.isVisible());

    // A deliberate choice goes through, with the mode and switch read at the press.
    sheet.octalField()->setFocus();
    // Without the selection the typed digits would join the 0644 already in the field.
    sheet.octalField()->selectAll();
    QTest::keyClicks(sheet.octalField(), "755");
    sheet.recursiveBox()->click();
    QTest::keyClick(sheet.octalField(), Qt::Key_Return);
    ASSERT_EQ(applied.count(), 1);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(applied[0][1].value<std::uint16_t>(), 0755);
    EXPECT_TRUE(applied[0][2].toBool());
    EXPECT_EQ(applied[0][0].value<std::vector<RemoteItem>>().size(), 2u);
}

TEST(GetInfoSheet, CheckboxRewritesTheFieldAndTheButtonFollowsTheRules)
{
    GetInfoSheet sheet({folder("site", 0644)}, {});
    sheet.show();
    EXPECT_FALSE(sheet.applyButton()->isEnabled());
    EXPECT_EQ(sheet.octalField()->text(), "0644");
    EXPECT_TRUE(sheet.permissionBox(0, 0)->isChecked());
    EXPECT_FALSE(sheet.permissionBox(0, 2)->isChecked());
    EXPECT_EQ(sheet.permissionBox(0, 2)->accessibleName(), "Owner can execute");

    // Adding the owner's execute bit turns 0644 into 0744, and the field is rewritten with the
    // leading zero. The second click returns to the folder's own mode, which leaves nothing to
    // apply.
    sheet.permissionBox(0, 2)->click();
    EXPECT_EQ(sheet.octalField()->text(), "0744");
    EXPECT_TRUE(sheet.applyButton()->isEnabled());
    sheet.permissionBox(0, 2)->click();
    EXPECT_FALSE(sheet.applyButton()->isEnabled()) << "back at the one known mode";

    sheet.octalField()->setFocus();
    sheet.octalField()->selectAll();
    // Each keystroke leaves a text with an 8 in it, which isn't an octal digit, so no step of the
    // typing can alter the mode.
    QTest::keyClicks(sheet.octalField(), "8000");
    EXPECT_FALSE(sheet.applyButton()->isEnabled());
    EXPECT_TRUE(sheet.permissionBox(0, 0)->isChecked()) << "the matrix keeps the last valid mode";
}

TEST(GetInfoSheet, LinkToFolderOffersNoRecursiveSwitch)
{
    // The link has known permissions and leads to a folder, yet its kind is symlink and that
    // decides. The sheet then creates no switch at all, so code that uses recursiveBox() has to
    // expect null.
    RemoteItem link = folder("www", 0777);
    link.kind = RemoteItem::Kind::symlink;
    link.linkPointsToDirectory = true;
    GetInfoSheet sheet({link}, [](const RemoteItem&) { return std::optional<QString>("https://example.org/www"); });
    EXPECT_EQ(sheet.recursiveBox(), nullptr);
}

// A long value keeps one line, shortened in the middle so both ends stay readable; the whole text
// is its tooltip and what a screen reader hears.
TEST(GetInfoSheet, ALongValueIsElidedInTheMiddleOnOneLine)
{
    RemoteItem item = folder("reports");
    // This is the parent of the item's path, which the sheet shows as a value of its own. The run
    // of 60 letters makes it too long for the label.
    const QString where = QStringLiteral("/srv/customers/northern-coast-holiday-cottages/archive/2019/quarterly/")
        + QString(60, QLatin1Char('x')) + QStringLiteral("/final");
    item.path = where + QStringLiteral("/reports");
    GetInfoSheet sheet({item}, {});
    sheet.show();
    // Lets the event loop run so that the layout settles before widths, heights and the shortened
    // text are read.
    QTest::qWait(20);
    const QList<ElidedLabel*> values = sheet.findChildren<ElidedLabel*>();
    // The label is looked up by its full text, since text() holds the shortened form by now.
    const auto found = std::find_if(values.begin(), values.end(), [&](ElidedLabel* label) { return label->fullText() == where; });
    ASSERT_NE(found, values.end());
    ElidedLabel* value = *found;
    EXPECT_NE(value->text(), where);
    EXPECT_TRUE(value->text().startsWith(QStringLiteral("/srv/"))) << value->text().toStdString();
    EXPECT_TRUE(value->text().endsWith(QStringLiteral("/final"))) << value->text().toStdString();
    EXPECT_EQ(value->toolTip(), where);
    EXPECT_LE(value->height(), 2 * value->fontMetrics().height());
    // The sheet is as tall as its content needs.
    EXPECT_GE(sheet.height(), sheet.layout()->totalMinimumSize().height());
}
