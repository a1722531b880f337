#pragma once

#include <QString>
#include <QStringView>

// The remote name and join rules as plain functions, without the error value, for code that
// only needs a yes or no per name (the listing parser, which must also build under the clang
// of the fuzz targets, where std::expected is not available). `RemotePath::validateName` and
// `RemotePath::join` are built on these.
namespace Kestrova::RemotePathRules {

// False for the empty text, "." and ".."; for any "/", NUL, carriage return or line feed code
// point; and for more than 255 bytes of UTF-8.
bool isValidName(QStringView name);

// `folder` and `name` joined by one slash (none added when `folder` already ends with one);
// neither is validated or normalised.
QString join(QStringView folder, QStringView name);

} // namespace Kestrova::RemotePathRules
