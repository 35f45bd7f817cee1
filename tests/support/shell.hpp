#pragma once
// Shell commands that a test runs to look at things from outside (secret-tool, gdbus).
#include <array>
#include <cstdio>
#include <string>

namespace vx::test {

// Runs a shell command; its standard output.
inline std::string shell_output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

}  // namespace vx::test
