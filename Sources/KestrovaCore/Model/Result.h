#pragma once

#include <expected>

#include "KestrovaCore/Model/RemoteError.h"

namespace Kestrova {

// Every remote operation and path check gives its value or the one error type.
template <typename T>
using Result = std::expected<T, RemoteError>;

// Shorthand for `return fail(RemoteError::timedOut());` in functions that give a Result.
inline std::unexpected<RemoteError> fail(RemoteError error)
{
    return std::unexpected<RemoteError>(std::move(error));
}

} // namespace Kestrova
