#include "KestrovaCore/Sync/MirrorPlanner.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QHash>
#include <QSet>

#include "KestrovaCore/Protocols/RemoteFileSystem.h"
#include "KestrovaCore/Protocols/RemoteTree.h"
#include "KestrovaCore/Safety/LocalPathSafety.h"
#include "KestrovaCore/Transfers/LocalTree.h"

namespace Kestrova::MirrorPlanner {
namespace {

// An entry with the form of its path that comparisons use.
struct Keyed {
    const Entry* entry;
    QString key;
};

bool isAscii(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar character) { return character.unicode() < 0x80; });
}

// Most paths are ASCII, whose NFC form is the path itself; normalising 100,000 of them would
// cost more than the rest of the plan.
QString comparisonKey(const QString& path)
{
    return isAscii(path) ? path : path.normalized(QString::NormalizationForm_C);
}

// UTF-16 code units compare in code point order except that surrogates (U+D800–U+DFFF, which
// carry U+10000 and above) must sort after U+E000–U+FFFF.
char32_t codePointOrder(char16_t unit)
{
    if (unit < 0xD800)
        return unit;
    return unit >= 0xE000 ? unit - 0x800 : unit + 0x2000;
}

bool pathLess(const QString& left, const QString& right)
{
    const auto [leftEnd, rightEnd] = std::mismatch(left.cbegin(), left.cend(), right.cbegin(), right.cend());
    if (rightEnd == right.cend())
        return false;
    if (leftEnd == left.cend())
        return true;
    return codePointOrder(leftEnd->unicode()) < codePointOrder(rightEnd->unicode());
}

std::vector<Keyed> sortedInPathOrder(const std::vector<Entry>& entries)
{
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (const auto& entry : entries) {
        if (!isExcluded(entry.relativePath))
            keyed.push_back(Keyed{&entry, comparisonKey(entry.relativePath)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& left, const Keyed& right) {
        return pathLess(left.key, right.key);
    });
    return keyed;
}

// Whether a folder in `folders` holds `key` (lies above it, not at it).
bool liesBelowAny(const QString& key, const QSet<QString>& folders)
{
    if (folders.isEmpty())
        return false;
    for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash > 0; slash = key.indexOf(QLatin1Char('/'), slash + 1)) {
        if (folders.contains(key.left(slash)))
            return true;
    }
    return false;
}

bool isNewer(const Entry& source, const Entry& destination, double dateTolerance)
{
    if (!source.modified || !destination.modified || !source.modified->isValid() || !destination.modified->isValid())
        return false;
    const double seconds = double(destination.modified->msecsTo(*source.modified)) / 1000.0;
    return seconds > dateTolerance;
}

} // namespace

QString storedName(Direction direction)
{
    switch (direction) {
    case Direction::upload: return QStringLiteral("upload");
    case Direction::download: return QStringLiteral("download");
    }
    return {};
}

std::optional<Direction> directionFromStoredName(const QString& name)
{
    for (const auto direction : {Direction::upload, Direction::download}) {
        if (storedName(direction) == name)
            return direction;
    }
    return std::nullopt;
}

QString storedName(Reason reason)
{
    switch (reason) {
    case Reason::newFile: return QStringLiteral("new");
    case Reason::sizeDiffers: return QStringLiteral("sizeDiffers");
    case Reason::newer: return QStringLiteral("newer");
    }
    return {};
}

std::uint64_t Plan::bytesToCopy() const
{
    std::uint64_t total = 0;
    for (const auto& copy : copies) {
        const std::uint64_t size = copy.entry.size.value_or(0);
        if (size > std::numeric_limits<std::uint64_t>::max() - total)
            return std::numeric_limits<std::uint64_t>::max();
        total += size;
    }
    return total;
}

bool Plan::isEmpty() const
{
    return foldersToCreate.empty() && copies.empty() && strays.empty();
}

bool isExcluded(const QString& relativePath)
{
    QStringView name(relativePath);
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    if (const qsizetype slash = name.lastIndexOf(QLatin1Char('/')); slash >= 0)
        name = name.mid(slash + 1);
    return name == QLatin1String(".DS_Store") || name.endsWith(LocalPathSafety::partialSuffix());
}

Plan plan(const std::vector<Entry>& source, const std::vector<Entry>& destination, double dateTolerance)
{
    const auto sortedSource = sortedInPathOrder(source);
    const auto sortedDestination = sortedInPathOrder(destination);

    // The first entry of a path wins when the destination lists it twice; stable sorting kept
    // the destination's own order among equal paths.
    QHash<QString, const Entry*> destinationByPath;
    destinationByPath.reserve(qsizetype(sortedDestination.size()));
    for (const auto& keyed : sortedDestination) {
        if (!destinationByPath.contains(keyed.key))
            destinationByPath.insert(keyed.key, keyed.entry);
    }
    QSet<QString> sourcePaths;
    sourcePaths.reserve(qsizetype(sortedSource.size()));
    for (const auto& keyed : sortedSource)
        sourcePaths.insert(keyed.key);

    Plan result;
    QSet<QString> conflictPaths;
    for (const auto& [entry, key] : sortedSource) {
        if (liesBelowAny(key, conflictPaths))
            continue;
        const auto found = destinationByPath.constFind(key);
        if (found == destinationByPath.cend()) {
            if (entry->isDirectory)
                result.foldersToCreate.push_back(entry->relativePath);
            else
                result.copies.push_back(Copy{*entry, Reason::newFile});
            continue;
        }
        const Entry& other = **found;
        if (entry->isDirectory != other.isDirectory) {
            result.typeConflicts.push_back(entry->relativePath);
            conflictPaths.insert(key);
        } else if (entry->isDirectory) {
            // Their contents are compared entry by entry.
        } else if (entry->size && other.size && *entry->size != *other.size) {
            result.copies.push_back(Copy{*entry, Reason::sizeDiffers});
        } else if (isNewer(*entry, other, dateTolerance)) {
            result.copies.push_back(Copy{*entry, Reason::newer});
        } else {
            ++result.unchanged;
        }
    }

    QSet<QString> strayFolders;
    for (const auto& [entry, key] : sortedDestination) {
        if (sourcePaths.contains(key) || liesBelowAny(key, strayFolders) || liesBelowAny(key, conflictPaths))
            continue;
        result.strays.push_back(*entry);
        if (entry->isDirectory)
            strayFolders.insert(key);
    }
    return result;
}

Result<std::vector<Entry>> scanLocal(const QString& rootPath)
{
    auto listed = LocalTree::list(rootPath, LocalTree::Attributes::sizeAndDate);
    if (!listed)
        return fail(listed.error());
    std::vector<Entry> entries;
    entries.reserve(listed->size());
    for (auto& item : *listed)
        entries.push_back(Entry{std::move(item.relativePath), item.isFolder, item.size, std::move(item.modified)});
    return entries;
}

QCoro::Task<Result<std::vector<Entry>>> scanRemote(
    std::shared_ptr<RemoteFileSystem> connection, QString root, std::stop_token stop)
{
    auto walked = co_await RemoteTree::walk(std::move(connection), std::move(root),
        RemoteTree::defaultMaxEntries, RemoteTree::defaultMaxDepth, std::move(stop));
    if (!walked)
        co_return fail(walked.error());
    std::vector<Entry> entries;
    entries.reserve(walked->size());
    for (auto& [relativePath, item] : *walked) {
        switch (item.kind) {
        case RemoteItem::Kind::file:
            entries.push_back(Entry{std::move(relativePath), false, item.size, item.modified});
            break;
        case RemoteItem::Kind::directory:
            entries.push_back(Entry{std::move(relativePath), true, std::nullopt, item.modified});
            break;
        case RemoteItem::Kind::symlink:
        case RemoteItem::Kind::other:
            break;
        }
    }
    co_return entries;
}

} // namespace Kestrova::MirrorPlanner
