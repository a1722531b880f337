/*
 * Brings server paths to one spelling by cutting them into pieces and rebuilding them.
 * normalPieces settles empty, "." and ".." pieces; normalize, lastComponent and ancestors build on
 * its list, and parent, resolve and isInside go through normalize. Joining and the name check are
 * passed on to RemotePathRules. Nothing is kept between calls.
 */
#include "KestrovaCore/Safety/RemotePath.h"
#include "KestrovaCore/Safety/RemotePathRules.h"

#include "KestrovaCore/Model/Text.h"

namespace Kestrova::RemotePath {

namespace {

QStringList normalPieces(const QString& path)
{
    QStringList kept;
    for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            // With nothing left to remove, ".." is dropped: "a/../../b" keeps "a", removes it,
            // ignores the second ".." and ends as "b".
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(piece);
    }
    return kept;
}

} // namespace

QString normalize(const QString& path)
{
    return QLatin1Char('/') + normalPieces(path).join(QLatin1Char('/'));
}

QString parent(const QString& path)
{
    const QString normal = normalize(path);
    const qsizetype lastSlash = normal.lastIndexOf(QLatin1Char('/'));
    // The last slash is at 0 for the root and for "/a" alike, and cutting there would leave an
    // empty text.
    if (lastSlash <= 0)
        return QStringLiteral("/");
    return normal.left(lastSlash);
}

QString lastComponent(const QString& path)
{
    const QStringList pieces = normalPieces(path);
    return pieces.isEmpty() ? QStringLiteral("/") : pieces.last();
}

QString join(const QString& folder, const QString& name)
{
    return RemotePathRules::join(folder, name);
}

QString resolve(const QString& typedPath, const QString& currentFolder)
{
    const QString trimmed = Text::trimmedHorizontally(typedPath);
    if (trimmed.isEmpty())
        return currentFolder;
    if (trimmed.startsWith(QLatin1Char('/')))
        return normalize(trimmed);
    // Joined first so that ".." can use up pieces of the current folder: "../x" in "/a/b" becomes
    // "/a/b/../x", then "/a/x".
    return normalize(join(currentFolder, trimmed));
}

QStringList ancestors(const QString& path)
{
    QStringList result{QStringLiteral("/")};
    QString running;
    for (const QString& piece : normalPieces(path)) {
        running += QLatin1Char('/') + piece;
        result.append(running);
    }
    return result;
}

bool isInside(const QString& path, const QString& root)
{
    const QString normalRoot = normalize(root);
    // The root needs its own answer: the prefix test below would look for "//", which no normal
    // path begins with.
    if (normalRoot == QLatin1String("/"))
        return true;
    const QString normalPath = normalize(path);
    return normalPath == normalRoot || normalPath.startsWith(normalRoot + QLatin1Char('/'));
}

Result<void> validateName(const QString& name)
{
    if (!RemotePathRules::isValidName(name))
        return fail(RemoteError::invalidName(name));
    return {};
}

} // namespace Kestrova::RemotePath
