#pragma once

#include <utility>

#include <QCoroTask>

namespace KestrovaTest {

// Runs a coroutine to its end on the test's main thread, spinning the event loop meanwhile.
template <typename Task>
decltype(auto) runTask(Task&& task)
{
    return QCoro::waitFor(std::forward<Task>(task));
}

} // namespace KestrovaTest
