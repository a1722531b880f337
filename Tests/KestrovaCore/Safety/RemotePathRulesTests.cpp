#include <gtest/gtest.h>

#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Safety/RemotePathRules.h"
#include "Support/QtPrinters.h"

namespace Kestrova {
namespace {

// The listing parser checks names with RemotePathRules, everything else with RemotePath: both
// must draw the line in the same place.
TEST(RemotePathRulesTest, AgreesWithRemotePath)
{
    const QString names[] = {
        QString(),
        QStringLiteral("."),
        QStringLiteral(".."),
        QStringLiteral("..."),
        QStringLiteral(" "),
        QStringLiteral(".hidden"),
        QStringLiteral("a/b"),
        QStringLiteral("/\u0301"),
        QStringLiteral("nul") + QChar(0) + QStringLiteral("x"),
        QStringLiteral("line\r\nbreak"),
        QStringLiteral("tab\tand\\backslash"),
        QString(255, u'n'),
        QString(256, u'n'),
        QString(127, QChar(0x00e9)) + u'n',
        QString(128, QChar(0x00e9)),
        QString(85, QChar(0x4e2d)),
        QString(85, QChar(0x4e2d)) + u'n',
        QString(63, u'n') + QString(64, QChar(0x00e9)) + QStringLiteral("\U0001F4C1"),
        QString(63, u'n') + QString(64, QChar(0x00e9)) + QStringLiteral("\U0001F4C1") + u'n',
        QString(254, u'n') + QChar(0xd800),
        QString(255, u'n') + QChar(0xdc00),
    };
    for (const QString& name : names) {
        EXPECT_EQ(RemotePathRules::isValidName(name), RemotePath::validateName(name).has_value())
            << name.toStdString() << " (" << name.size() << " code units)";
    }
    const QString folders[] = {QStringLiteral("/"), QStringLiteral("/srv"), QStringLiteral("/srv/"), QString()};
    for (const QString& folder : folders)
        EXPECT_EQ(RemotePathRules::join(folder, u"a b"), RemotePath::join(folder, QStringLiteral("a b")));
}

} // namespace
} // namespace Kestrova
