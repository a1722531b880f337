#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringView>

// Renders POSIX permission bits as text and back.
namespace Kestrova::Permissions {

// Nine letters ("rwxr-xr-x"), with s/S and t/T for setuid, setgid and sticky.
QString symbolic(std::uint16_t mode);
// Four octal digits ("0644").
QString octal(std::uint16_t mode);
// Three or four octal digits, with horizontal white space around them.
std::optional<std::uint16_t> parseOctal(const QString& text);
// Exactly nine letters as `symbolic` writes them.
std::optional<std::uint16_t> parseSymbolic(QStringView text);

} // namespace Kestrova::Permissions
