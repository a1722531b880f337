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

// The destination's entries by comparison key, and how a source path is spelled there.
//
// When the destination holds a path in two spellings (a Linux file system keeps "é" composed
// and decomposed apart), the one spelled exactly as the source's is compared, otherwise the first
// in the destination's order. The choice must not hang on the listing order alone: replacing a
// file can move it in the next listing, and the next plan would compare with its twin.
class DestinationIndex {
public:
    explicit DestinationIndex(const std::vector<Keyed>& sortedDestination)
    {
        byKey_.reserve(qsizetype(sortedDestination.size()));
        for (const auto& keyed : sortedDestination) {
            const auto first = byKey_.constFind(keyed.key);
            if (first == byKey_.cend()) {
                byKey_.insert(keyed.key, keyed.entry);
                continue;
            }
            // Stable sorting kept the destination's own order among equal keys.
            if (!bySpelling_.contains((*first)->relativePath))
                bySpelling_.insert((*first)->relativePath, *first);
            if (!bySpelling_.contains(keyed.entry->relativePath))
                bySpelling_.insert(keyed.entry->relativePath, keyed.entry);
        }
    }

    // The destination entry that `sourcePath` (whose comparison key is `key`) is compared with.
    const Entry* find(const QString& key, const QString& sourcePath) const
    {
        if (!bySpelling_.isEmpty()) {
            if (const auto exact = bySpelling_.constFind(sourcePath); exact != bySpelling_.cend())
                return *exact;
        }
        const auto found = byKey_.constFind(key);
        return found == byKey_.cend() ? nullptr : *found;
    }

    // Where `sourcePath` is written at the destination: the destination's own spelling of the
    // deepest item on the path that it already has, followed by the source's spelling of the
    // rest. Normalisation keeps every "/" (nothing composes with it), so the key and the path
    // have the same pieces.
    QString spellingOf(const QString& key, const QString& sourcePath)
    {
        if (const Entry* found = find(key, sourcePath))
            return found->relativePath;
        const qsizetype slash = sourcePath.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return sourcePath;
        // Each folder level is worked out once for all the items inside it.
        const QString parentKey = key.left(key.lastIndexOf(QLatin1Char('/')));
        auto parent = folderSpellings_.constFind(parentKey);
        if (parent == folderSpellings_.cend())
            parent = folderSpellings_.insert(parentKey, spellingOf(parentKey, sourcePath.left(slash)));
        return *parent + sourcePath.mid(slash);
    }

private:
    QHash<QString, const Entry*> byKey_;
    // Only the entries of keys listed more than once.
    QHash<QString, const Entry*> bySpelling_;
    QHash<QString, QString> folderSpellings_;
};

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

    DestinationIndex destinationIndex(sortedDestination);
    QSet<QString> sourcePaths;
    sourcePaths.reserve(qsizetype(sortedSource.size()));
    for (const auto& keyed : sortedSource)
        sourcePaths.insert(keyed.key);

    Plan result;
    QSet<QString> conflictPaths;
    const QString* previousKey = nullptr;
    for (const auto& [entry, key] : sortedSource) {
        // Equal keys lie side by side after the sort; only the first is planned.
        const bool repeated = previousKey && *previousKey == key;
        previousKey = &key;
        if (repeated || liesBelowAny(key, conflictPaths))
            continue;
        const Entry* found = destinationIndex.find(key, entry->relativePath);
        if (!found) {
            if (entry->isDirectory)
                result.foldersToCreate.push_back(destinationIndex.spellingOf(key, entry->relativePath));
            else
                result.copies.push_back(Copy{*entry, Reason::newFile, destinationIndex.spellingOf(key, entry->relativePath)});
            continue;
        }
        const Entry& other = *found;
        if (entry->isDirectory != other.isDirectory) {
            result.typeConflicts.push_back(entry->relativePath);
            conflictPaths.insert(key);
        } else if (entry->isDirectory) {
            // Their contents are compared entry by entry.
        } else if (entry->size && other.size && *entry->size != *other.size) {
            result.copies.push_back(Copy{*entry, Reason::sizeDiffers, other.relativePath});
        } else if (isNewer(*entry, other, dateTolerance)) {
            result.copies.push_back(Copy{*entry, Reason::newer, other.relativePath});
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

Result<std::vector<Entry>> scanLocal(const QString& rootPath, std::stop_token stop)
{
    auto listed = LocalTree::list(rootPath, LocalTree::Attributes::sizeAndDate, stop);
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
