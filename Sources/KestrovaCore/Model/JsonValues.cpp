/*
 * Reads one member at a time and tests its type before converting, because QJsonValue's
 * conversions answer a default for a wrong type. An absent member is undefined and fails the same
 * test; optionalString() alone accepts it.
 */
#include "KestrovaCore/Model/JsonValues.h"

#include <cmath>

#include <QJsonValue>

namespace Kestrova::JsonValues {

std::optional<QString> string(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> integer(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    // The double serves for the whole-number test alone. The result comes from toInteger(), so a
    // stored integer too large for a double to hold exactly isn't rounded.
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    // toInteger() answers its default when the number does not fit; two different defaults
    // tell a real 0 or 1 apart from "does not fit".
    const qint64 first = value.toInteger(0);
    const qint64 second = value.toInteger(1);
    if (first != second)
        return std::nullopt;
    return first;
}

std::optional<bool> boolean(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<std::optional<QString>> optionalString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // This is success without text: the outer optional is set and the inner one is empty.
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return std::nullopt;
    return std::optional<QString>(value.toString());
}

} // namespace Kestrova::JsonValues
