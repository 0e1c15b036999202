// Runs a function with standard error sent to a file and returns what it wrote.
#pragma once

#include <functional>
#include <string>

namespace vs_test {

std::string captureStderr(const std::function<void()>& fn);

}  // namespace vs_test
