#pragma once
// What the command tests share: a harness under a fresh folder and a few waits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "media.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace vx::test {

using namespace std::chrono_literals;

struct Rig {
  TempDir root;
  Harness h{root.path()};

  std::filesystem::path data() const { return root / "data" / "com.vexa.studio"; }
  std::filesystem::path proxies() const { return data() / "proxies"; }

  // Arguments go through JSON text, as they come over the bridge (720 is then unsigned).
  static json::Value as_sent(const json::Value& args) { return *json::parse(args.dump()); }

  Answer call(const std::string& name, const json::Value& args) {
    auto a = h.call(name, as_sent(args));
    EXPECT_TRUE(a) << name << " is not a command";
    return a.value_or(Answer{false, "no answer"});
  }
  // The JSON result; fails the test on an error answer.
  json::Value ok(const std::string& name, const json::Value& args) {
    Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.body;
    auto v = json::parse(a.body);
    return v ? *v : json::Value();
  }
  std::string error(const std::string& name, const json::Value& args) {
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " succeeded: " << a.body;
    return a.body;
  }
  // Dispatches without waiting for the answer.
  PendingReply start(const std::string& name, const json::Value& args) {
    PendingReply pending;
    EXPECT_TRUE(dispatch_command(command_table(), Call{name, Payload{as_sent(args)}, pending.channel()},
                                 h.injected()));
    return pending;
  }

  std::vector<std::string> proxy_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(proxies(), ec))
      names.push_back(e.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
  }
};

inline void write_bytes(const std::filesystem::path& p, std::size_t n, char c = 'x') {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, c);
}

}  // namespace vx::test
