// Feeds arbitrary bytes as the reply to "MLST <path>" and checks what must hold for any reply a
// server could send:
// - nothing crashes, reads out of bounds, overflows or leaks (the sanitizers);
// - an item, when there is one, is the item asked about: named and placed as the path sent,
//   whatever name the server printed after its facts;
// - its permissions never hold more than the twelve permission bits, and an FTP reply cannot
//   tell where a link points;
// - a reply in which no line carries a fact (a "name=value" word) gives no item.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <QByteArray>
#include <QString>

#include "KestrovaCore/Protocols/FTPListParser.h"
#include "FuzzFiles.h"

namespace {

using namespace Kestrova;
using namespace FuzzFiles;

// Whether any line holds "=" outside its reply code: without one there are no facts.
bool mayHoldFacts(std::string_view reply)
{
    return reply.find('=') != std::string_view::npos;
}

void check(QByteArrayView reply, const QString& path)
{
    const std::optional<RemoteItem> item = FTPListParser::parseMLST(reply, path);
    if (!item)
        return;
    if (!mayHoldFacts(std::string_view(reply.data(), size_t(reply.size()))))
        fail("an item from a reply without facts", path);
    if (item->path != path)
        fail("the item is not placed at the path asked about", item->path);
    if (item->name != path.mid(path.lastIndexOf(u'/') + 1))
        fail("the item is not named as the path asked about", item->name);
    if (item->permissions && *item->permissions > 07777)
        fail("permissions beyond the twelve bits", item->name);
    if (item->linkPointsToDirectory)
        fail("an FTP reply cannot know where a link points", item->name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView reply(data, qsizetype(size));
    // Paths as the client sends them: in normal form, never the root; one at the top, one with
    // blanks and a composed letter, one whose name looks like facts.
    static const QString paths[] = {
        QStringLiteral("/a"),
        QStringLiteral("/srv/www/caf\u00E9 menu .txt"),
        QStringLiteral("/srv/type=dir;size=1; x"),
    };
    for (const QString& path : paths)
        check(reply, path);
    return 0;
}
