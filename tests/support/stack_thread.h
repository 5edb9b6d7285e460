// A thread with a stack of a chosen size, as a player's own threads have
// (std::thread cannot set one). One implementation per platform.
#pragma once

#include <cstddef>
#include <functional>

namespace ostrel_test {

// The default stack of a thread a Windows program creates.
constexpr std::size_t kPlayerThreadStack = std::size_t{1} << 20;

// Runs `body` on a new thread whose stack is `stack_bytes` and waits for it.
// False when the thread could not be started (then `body` did not run).
bool RunOnThreadWithStack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace ostrel_test
