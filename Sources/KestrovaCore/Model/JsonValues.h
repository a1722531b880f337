#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

// Strict readers of one member of a JSON object, shared by everything that decodes the stored
// files and the settings value: a member of the wrong type reads as nothing, never as a
// default, so the caller can refuse the whole value.
namespace Kestrova::JsonValues {

std::optional<QString> string(const QJsonObject& object, const QString& key);

// A whole number that fits 64 bits; 2.5, 1e300 and strings are nothing.
std::optional<qint64> integer(const QJsonObject& object, const QString& key);

std::optional<bool> boolean(const QJsonObject& object, const QString& key);

// A text member that may be left out: absent and null both read as an empty optional inside;
// any other non-string is nothing.
std::optional<std::optional<QString>> optionalString(const QJsonObject& object, const QString& key);

} // namespace Kestrova::JsonValues
