/*
 * Turns raw numbers and dates into display text and keeps no state between calls. The optional
 * variants check for a value first and then hand it to the plain ones, so the "--" marker stays
 * out of the formatting itself. Digit grouping and month names follow the default QLocale, looked
 * up afresh on each call.
 */
#include "KestrovaFTP/Views/WindowFormats.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <QLocale>
#include <QStringList>

#include "KestrovaFTP/Models/ItemDisplay.h"

namespace Kestrova::WindowFormats {

QString byteCount(std::uint64_t bytes)
{
    return ItemDisplay::byteCount(bytes);
}

QString byteCountOrUnknown(std::optional<std::uint64_t> bytes)
{
    return bytes ? byteCount(*bytes) : QStringLiteral("--");
}

QString groupedNumber(std::uint64_t value)
{
    return QLocale().toString(static_cast<qulonglong>(value));
}

QString shortDuration(double seconds)
{
    // Rounding comes before the split into units, so 59.6 becomes 60 and reads "1m", not "60s".
    // Negative input counts as 0.
    const auto whole = static_cast<std::int64_t>(std::llround(std::max(0.0, seconds)));
    QStringList parts;
    if (whole >= 3600) {
        // Hours and minutes only: seconds are noise at that scale.
        const std::int64_t minutesTotal = whole / 60;
        parts << QStringLiteral("%1h").arg(minutesTotal / 60);
        // 3900 seconds are 65 minutes, hence "1h 5m"; 7200 leave no minutes over and read "2h".
        if (minutesTotal % 60)
            parts << QStringLiteral("%1m").arg(minutesTotal % 60);
    } else {
        if (whole / 60)
            parts << QStringLiteral("%1m").arg(whole / 60);
        // The test for zero keeps the list from ending up empty.
        if (whole % 60 || whole == 0)
            parts << QStringLiteral("%1s").arg(whole % 60);
    }
    return parts.join(QLatin1Char(' '));
}

QString dateAndTime(const QDateTime& date)
{
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    // The locale's short time, without seconds where its short form still carries them.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // A no-op where the pattern lacks it; "h:mm:ss AP" becomes "h:mm AP".
    timeFormat.remove(QStringLiteral(":ss"));
    timeFormat.remove(QStringLiteral(".ss"));
    return locale.toString(local.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ")
        + locale.toString(local.time(), timeFormat);
}

QString dateAndTimeOrUnknown(const std::optional<QDateTime>& date)
{
    return date && date->isValid() ? dateAndTime(*date) : QStringLiteral("--");
}

QString timeOfDay(const QDateTime& date)
{
    return QLocale().toString(date.toLocalTime().time(), QStringLiteral("HH:mm:ss"));
}

} // namespace Kestrova::WindowFormats
