#include "KestrovaCore/Safety/LocalPathSafety.h"

#include <filesystem>
#include <system_error>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "KestrovaCore/Model/Text.h"
#include "KestrovaCore/Safety/RemotePath.h"

namespace Kestrova::LocalPathSafety {

namespace {

// Linux's NAME_MAX, in bytes of the file name's UTF-8 form.
constexpr qsizetype maximumFileNameBytes = RemotePath::maximumNameBytes;

// 64 bits of SHA-256: two different long names practically never share a partial file.
constexpr qsizetype hashHexDigits = 16;

QString standardized(const QString& path)
{
    return QDir::cleanPath(path);
}

QString parentOf(const QString& path)
{
    const qsizetype lastSlash = path.lastIndexOf(QLatin1Char('/'));
    if (lastSlash < 0)
        return QStringLiteral(".");
    if (lastSlash == 0)
        return QStringLiteral("/");
    return path.left(lastSlash);
}

bool holdsControlCharacter(const QString& name)
{
    // Control characters are all in the BMP, so looking at code units sees every one.
    for (const QChar character : name) {
        const char16_t unit = character.unicode();
        if (unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F))
            return true;
    }
    return false;
}

// Steps shared by both destinations: `folder` is already standardised.
Result<QString> childInside(const QString& name, const QString& folder)
{
    if (auto valid = RemotePath::validateName(name); !valid)
        return fail(valid.error());
    if (holdsControlCharacter(name))
        return fail(RemoteError::invalidName(name));
    const QString child = standardized(folder + QLatin1Char('/') + name);
    // The last line of defence: whatever the name, the result must sit directly in the folder.
    if (parentOf(child) != folder)
        return fail(RemoteError::invalidName(name));
    return child;
}

struct SplitName {
    QString base;
    std::optional<QString> extension;
};

// The extension is the text after the last dot, unless that dot opens the name (.bashrc) or
// closes it (a trailing dot leaves an empty extension, which counts as none).
SplitName splitExtension(const QString& name)
{
    const qsizetype lastDot = name.lastIndexOf(QLatin1Char('.'));
    if (lastDot <= 0 || lastDot == name.size() - 1)
        return {name, std::nullopt};
    return {name.left(lastDot), name.mid(lastDot + 1)};
}

QString numberedCandidate(const SplitName& split, std::uint64_t counter)
{
    const QString number = QLatin1Char(' ') + QString::number(counter);
    const QString tail = split.extension ? QLatin1Char('.') + *split.extension : QString();
    const QString candidate = split.base + number + tail;
    if (Text::utf8Size(candidate) <= maximumFileNameBytes)
        return candidate;

    const qsizetype budget = maximumFileNameBytes - Text::utf8Size(number) - Text::utf8Size(tail);
    if (split.extension && budget < 1) {
        // An extension too long to keep: treat the whole name as the base.
        return numberedCandidate(SplitName{split.base + tail, std::nullopt}, counter);
    }
    return Text::leadingCharactersFittingUtf8(split.base, budget) + number + tail;
}

} // namespace

QString partialSuffix()
{
    return QStringLiteral(".kestrova-partial");
}

Result<QString> destination(const QString& name, const QString& folder)
{
    return childInside(name, standardized(folder));
}

Result<QString> destinationForRelativePath(const QString& relativePath, const QString& folder)
{
    QString current = standardized(folder);
    for (const QString& piece : relativePath.split(QLatin1Char('/'), Qt::KeepEmptyParts)) {
        auto child = childInside(piece, current);
        if (!child)
            return child;
        current = *child;
    }
    return current;
}

QString partialName(const QString& name)
{
    const QString plain = name + partialSuffix();
    if (Text::utf8Size(plain) <= maximumFileNameBytes)
        return plain;
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(hashHexDigits));
    const QString tail = QLatin1Char('-') + hash + partialSuffix();
    return Text::leadingCharactersFittingUtf8(name, maximumFileNameBytes - Text::utf8Size(tail)) + tail;
}

QString partialPath(const QString& destination)
{
    const qsizetype lastSlash = destination.lastIndexOf(QLatin1Char('/'));
    return destination.left(lastSlash + 1) + partialName(destination.mid(lastSlash + 1));
}

bool existsOnDisk(const QString& path)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(QFile::encodeName(path).toStdString(), error);
    return std::filesystem::exists(status);
}

QString uniqueName(const QString& name, const QString& folder, const ExistenceTest& exists)
{
    const auto pathOf = [&](const QString& candidate) { return folder + QLatin1Char('/') + candidate; };
    if (!exists(pathOf(name)))
        return name;
    const SplitName split = splitExtension(name);
    for (std::uint64_t counter = 2;; ++counter) {
        const QString candidate = numberedCandidate(split, counter);
        if (!exists(pathOf(candidate)))
            return candidate;
    }
}

} // namespace Kestrova::LocalPathSafety
