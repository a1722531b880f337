#pragma once

#include <cstdint>

namespace KestrovaTest {

// A TCP port on 127.0.0.1 that nothing listens on right now (the kernel's pick).
std::uint16_t freeLoopbackPort();

// Waits until something accepts connections on 127.0.0.1:port; false after `timeoutMs`.
bool waitForLoopbackPort(std::uint16_t port, int timeoutMs = 10000);

} // namespace KestrovaTest
