#include "KestrovaFTP/Views/WindowFormats.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <QLocale>
#include <QStringList>

namespace Kestrova::WindowFormats {

QString byteCount(std::uint64_t bytes)
{
    constexpr auto largestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t capped = std::min(bytes, largestSigned);
    const QLocale locale;
    if (capped < 1000)
        return capped == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(locale.toString(capped));

    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    // Kilobytes are shown whole, larger units with one or two decimals, as file managers do.
    static constexpr Unit units[] = {
        {"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}, {"EB", 1e18, 2}};
    const auto value = static_cast<double>(capped);
    const Unit* chosen = &units[0];
    for (const Unit& unit : units) {
        if (value >= unit.size)
            chosen = &unit;
    }
    double scaled = value / chosen->size;
    // 999,999 bytes round to "1,000 KB" otherwise; the next unit reads better.
    const double rounding = std::pow(10.0, chosen->decimals);
    if (std::round(scaled * rounding) / rounding >= 1000.0 && chosen != &units[std::size(units) - 1]) {
        ++chosen;
        scaled = value / chosen->size;
    }
    QString number = locale.toString(scaled, 'f', chosen->decimals);
    // "1.0 MB" reads as "1 MB".
    if (chosen->decimals > 0) {
        const QString zeroTail = QString(locale.decimalPoint()) + QString(chosen->decimals, QLatin1Char('0'));
        if (number.endsWith(zeroTail))
            number.chop(zeroTail.size());
    }
    return number + QLatin1Char(' ') + QLatin1String(chosen->name);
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
    const auto whole = static_cast<std::int64_t>(std::llround(std::max(0.0, seconds)));
    QStringList parts;
    if (whole >= 3600) {
        // Hours and minutes only: seconds are noise at that scale.
        const std::int64_t minutesTotal = whole / 60;
        parts << QStringLiteral("%1h").arg(minutesTotal / 60);
        if (minutesTotal % 60)
            parts << QStringLiteral("%1m").arg(minutesTotal % 60);
    } else {
        if (whole / 60)
            parts << QStringLiteral("%1m").arg(whole / 60);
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
