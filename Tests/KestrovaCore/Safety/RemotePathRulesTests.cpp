#include <gtest/gtest.h>

#include "KestrovaCore/Safety/RemotePathRules.h"
#include "Support/QtPrinters.h"

namespace Kestrova {
namespace {

// The byte limit is counted from UTF-16 without building the UTF-8 text: the counting must
// agree with the encoder at every width, surrogate pairs and lone surrogates included.
TEST(RemotePathRulesTest, NameRulesCountUtf8BytesAtEveryWidth)
{
    const QString folderEmoji = QStringLiteral("\U0001F4C1");
    const struct {
        QString name;
        bool valid;
    } cases[] = {
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("..."), true},
        {QStringLiteral(" "), true},
        {QStringLiteral(".hidden"), true},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("/\u0301"), false},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("x"), false},
        {QStringLiteral("line\r\nbreak"), false},
        {QStringLiteral("tab\tand\\backslash\x01"), true},
        {QString(255, u'n'), true},
        {QString(256, u'n'), false},
        {QString(127, QChar(0x00e9)) + u'n', true},
        {QString(128, QChar(0x00e9)), false},
        {QString(85, QChar(0x4e2d)), true},
        {QString(85, QChar(0x4e2d)) + u'n', false},
        {QString(63, u'n') + QString(94, QChar(0x00e9)) + folderEmoji, true},
        {QString(63, u'n') + QString(94, QChar(0x00e9)) + folderEmoji + u'n', false},
        // A lone surrogate is written as one byte ("?").
        {QString(254, u'n') + QChar(0xd800), true},
        {QString(255, u'n') + QChar(0xdc00), false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(RemotePathRules::isValidName(testCase.name), testCase.valid)
            << testCase.name.toStdString() << " (" << testCase.name.toUtf8().size() << " bytes)";
    }
}

TEST(RemotePathRulesTest, JoinAddsASlashOnlyWhenTheFolderLacksOne)
{
    EXPECT_EQ(RemotePathRules::join(u"/", u"a b"), QStringLiteral("/a b"));
    EXPECT_EQ(RemotePathRules::join(u"/srv", u"a b"), QStringLiteral("/srv/a b"));
    EXPECT_EQ(RemotePathRules::join(u"/srv/", u"a b"), QStringLiteral("/srv/a b"));
    EXPECT_EQ(RemotePathRules::join(u"", u"a"), QStringLiteral("/a"));
}

} // namespace
} // namespace Kestrova
