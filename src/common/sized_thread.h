#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace velmora {

enum class SizedThreadOutcome { Finished, Failed };

// Runs `body` on a new named thread with the given stack size and waits for it. Answers
// whether the body finished or ended abnormally (threw), or the system's error when the
// thread could not be created.
std::expected<SizedThreadOutcome, std::string> run_on_sized_thread(const std::string& name,
                                                                   std::size_t stack_bytes,
                                                                   std::function<void()> body);

}  // namespace velmora
