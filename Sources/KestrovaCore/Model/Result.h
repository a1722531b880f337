#pragma once

#include <coroutine>
#include <cstddef>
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

// QCoro's task awaiter compares its coroutine handle with nullptr. For a task of a Result whose
// value can be made from nullptr (`Result<std::shared_ptr<T>>`), GCC 12's libstdc++ then tries
// std::expected's comparison operator and fails with "exception specification ... depends on
// itself". This exact match, found through the Result's error type, is chosen instead.
template <typename Promise>
constexpr bool operator==(std::coroutine_handle<Promise> handle, std::nullptr_t) noexcept
{
    return !handle;
}

} // namespace Kestrova
