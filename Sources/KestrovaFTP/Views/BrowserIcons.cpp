/*
 * Resolves icon names to QIcons and recolours them for the browser window. Both colouring
 * functions go through named, which tries the desktop theme, the drawn glyphs and the style's
 * stock icons, then use filledSilhouette to keep only the icon's shape. They render four fixed
 * sizes up front, so the result keeps the colours it was made with, even if the palette changes
 * later.
 */
#include "KestrovaFTP/Views/BrowserIcons.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include "KestrovaFTP/Views/BrowserGlyphs.h"
#include "KestrovaFTP/Views/ThemeIcons.h"
#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova::BrowserIcons {

namespace {

// Has an answer for every name, the file icon being the last resort. The two prefix tests cover
// whole families: "dialog-error" and "dialog-warning" both get the question box.
QStyle::StandardPixmap stockFallback(const QString& name)
{
    if (name.startsWith(QStringLiteral("folder")))
        return QStyle::SP_DirIcon;
    if (name == QStringLiteral("go-previous"))
        return QStyle::SP_ArrowBack;
    if (name == QStringLiteral("go-next"))
        return QStyle::SP_ArrowForward;
    if (name == QStringLiteral("go-up"))
        return QStyle::SP_ArrowUp;
    if (name == QStringLiteral("view-refresh"))
        return QStyle::SP_BrowserReload;
    if (name.startsWith(QStringLiteral("dialog")))
        return QStyle::SP_MessageBoxQuestion;
    return QStyle::SP_FileIcon;
}

// A silhouette of the icon at `size`, filled with `brush`.
QPixmap filledSilhouette(const QIcon& icon, int size, const QBrush& brush)
{
    QPixmap pixmap = icon.pixmap(size, size);
    if (pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    // SourceIn keeps the pixmap's alpha and replaces its colour, so soft edges survive and
    // transparent parts stay clear. The null check comes first because a painter can't begin on a
    // null pixmap.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), brush);
    return pixmap;
}

} // namespace

QIcon named(const QString& name)
{
    // The desktop's own icon theme first when it names one; otherwise the drawn stand-ins of
    // the shared theme and of this window first. Then whatever the style has.
    const auto drawn = [&name] {
        const QIcon shared = Theme::drawnIcon(name);
        return shared.isNull() ? BrowserGlyphs::drawn(name) : shared;
    };
    // The desktop setting only swaps the order of the two sources; the second is asked when the
    // first returns a null icon, and the style after both.
    QIcon icon = Theme::desktopNamesIconTheme() ? QIcon::fromTheme(name) : drawn();
    if (icon.isNull())
        icon = Theme::desktopNamesIconTheme() ? drawn() : QIcon::fromTheme(name);
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(stockFallback(name));
    return icon;
}

QIcon tinted(const QString& name, const QColor& colour)
{
    const QIcon source = named(name);
    QIcon result;
    for (int size : {16, 24, 32, 48})
        result.addPixmap(filledSilhouette(source, size, colour));
    return result;
}

QIcon itemIcon(const FileTableTexts::ItemIcon& icon)
{
    const QIcon source = named(icon.name);
    const QIcon badge = named(QStringLiteral("emblem-symbolic-link"));
    const QColor secondary = QApplication::palette().color(QPalette::PlaceholderText);
    QIcon result;
    for (int size : {16, 24, 32, 48}) {
        QBrush brush(secondary);
        if (icon.folderTint) {
            // The gradient's box follows each size, so a small folder shows the whole colour run
            // rather than a corner of it.
            brush = QBrush(Theme::gradientIn(Theme::folderFill(), QRectF(0, 0, size, size)));
        }
        QPixmap pixmap = filledSilhouette(source, size, brush);
        if (icon.linkBadge && !pixmap.isNull()) {
            // The badge takes the lower right quarter: at size 48 it is 24 wide and drawn at
            // (24,24). It is painted after the tinting, so it keeps the secondary colour on a
            // gradient folder.
            const int badgeSize = size / 2;
            const QPixmap badgePixmap = filledSilhouette(badge, badgeSize, QBrush(secondary));
            QPainter painter(&pixmap);
            painter.drawPixmap(size - badgeSize, size - badgeSize, badgePixmap);
        }
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace Kestrova::BrowserIcons
