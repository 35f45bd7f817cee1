#pragma once
// Looking at other processes, by pid, and running shell commands.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "support/shell.hpp"

namespace vx::test {

// Running: neither gone nor a zombie waiting to be reaped.
inline bool process_alive(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), {}};
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace vx::test
