#include "KestrovaCore/Safety/RemotePathRules.h"

namespace Kestrova::RemotePathRules {

namespace {

// Linux's NAME_MAX: the longest name most servers' file systems store.
constexpr qsizetype maximumNameBytes = 255;

} // namespace

bool isValidName(QStringView name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    // Counted code unit by code unit, without building the UTF-8 text: a surrogate pair is
    // four bytes, and a lone surrogate one byte, as QString::toUtf8 writes it ("?").
    qsizetype utf8Bytes = 0;
    for (qsizetype index = 0; index < name.size(); ++index) {
        const char16_t unit = name[index].unicode();
        // All four are in the BMP and never part of a surrogate pair, so a carriage return
        // followed by a line feed, or a slash carrying a combining mark, is refused as well.
        if (unit == u'/' || unit == u'\0' || unit == u'\r' || unit == u'\n')
            return false;
        if (unit < 0x80) {
            utf8Bytes += 1;
        } else if (unit < 0x800) {
            utf8Bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && index + 1 < name.size() && name[index + 1].isLowSurrogate()) {
            utf8Bytes += 4;
            ++index;
        } else if (QChar::isSurrogate(unit)) {
            utf8Bytes += 1;
        } else {
            utf8Bytes += 3;
        }
    }
    return utf8Bytes <= maximumNameBytes;
}

QString join(QStringView folder, QStringView name)
{
    const bool needsSlash = !folder.endsWith(u'/');
    QString path;
    path.reserve(folder.size() + (needsSlash ? 1 : 0) + name.size());
    path.append(folder);
    if (needsSlash)
        path.append(u'/');
    path.append(name);
    return path;
}

} // namespace Kestrova::RemotePathRules
