// Every #include "…" of the tree against the layer table in layers.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace fs = std::filesystem;

namespace {

// Every tree path below is relative to this directory.
const fs::path source_dir = VX_SOURCE_DIR;

// The folders of the tree that hold code, as the table names them.
constexpr const char* scanned[] = {"src", "config", "icons", "tools", "tests", "bench"};

struct Layers {
  // folder (or single file) -> the folders it names; "*" allows everything.
  std::map<std::string, std::vector<std::string>> names;
  // Problems found while reading the table, reported by TableIsWellFormed.
  std::vector<std::string> problems;

  // Longest table entry that is `path` itself or a folder holding it.
  std::string home_of(const std::string& path) const {
    // The longest match wins, so a file under config/policy goes to "config/policy" rather than
    // "config" when both are entries. The "/" suffix stops "src/a" from matching "src/ab". Returns
    // empty when no entry matches.
    std::string best;
    for (const auto& [entry, _] : names)
      if ((path == entry || path.starts_with(entry + "/")) && entry.size() > best.size())
        best = entry;
    return best;
  }

  // Whether `from` may include files of `to`: itself, a folder it names, or (through that) one
  // the named folder may include.
  bool allows(const std::string& from, const std::string& to) const {
    // A depth-first walk over the names graph, so allowance is transitive. If a names b and b
    // names c, a may include c. seen stops cycles, and a reachable "*" allows everything.
    std::set<std::string> seen;
    std::vector<std::string> todo{from};
    while (!todo.empty()) {
      const std::string at = todo.back();
      todo.pop_back();
      if (at == to) return true;
      // The target test comes before the seen check, so reaching to again by a second route still
      // counts.
      if (!seen.insert(at).second) continue;
      const auto it = names.find(at);
      if (it == names.end()) continue;
      for (const auto& n : it->second) {
        if (n == "*") return true;
        todo.push_back(n);
      }
    }
    return false;
  }
};

// Each line has the form "folder: names…", and text from '#' onward is dropped. Blank lines are
// skipped but still counted for the line numbers in problems. A name must be defined on an earlier
// line, and a later line for the same folder replaces the earlier one.
Layers read_layers(const std::string& text) {
  Layers layers;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // The comment is cut before the colon is looked for, so a colon inside a comment does not
    // count.
    line = line.substr(0, line.find('#'));
    const auto colon = line.find(':');
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (colon == std::string::npos) {
      layers.problems.push_back("layers.txt:" + std::to_string(number) + ": no ':'");
      continue;
    }
    std::istringstream rest(line.substr(colon + 1));
    std::vector<std::string> allowed;
    for (std::string word; rest >> word;) allowed.push_back(word);
    std::istringstream head(line.substr(0, colon));
    std::string folder;
    // Only the first word before the colon is the folder; any further words there are ignored.
    head >> folder;
    for (const auto& a : allowed)
      if (a != "*" && !layers.names.contains(a))
        layers.problems.push_back("layers.txt:" + std::to_string(number) + ": " + folder +
                                  " names " + a + ", which no line above defines");
    layers.names[folder] = std::move(allowed);
  }
  return layers;
}

const Layers& tree_layers() {
  // The table is read once and shared by every test.
  static const Layers layers = read_layers(vx::test::slurp(source_dir / "layers.txt"));
  return layers;
}

// The tree path an include names, as the compiler finds it: beside the including file, under
// src/, the top, tests/, or the build settings generated from cmake/. Empty when none exists.
std::string resolve(const std::string& from_file, const std::string& include) {
  const fs::path from = fs::path(from_file).parent_path();
  for (const fs::path& p : {from / include, fs::path("src") / include, fs::path(include),
                            fs::path("tests") / include, fs::path("cmake") / (include + ".in")})
    if (fs::exists(source_dir / p)) return p.lexically_normal().generic_string();
  return {};
}

// The verdict on one include line; empty when the table allows it.
std::string judge(const Layers& layers, const std::string& file, const std::string& include) {
  // The verdict order is: unresolved include, including file outside the table, target outside the
  // table, then the layer rule. A file including its own folder passes because allows tests from
  // == to first.
  const std::string target = resolve(file, include);
  if (target.empty()) return "\"" + include + "\" names no file of the tree";
  const std::string from = layers.home_of(file);
  const std::string to = layers.home_of(target);
  if (from.empty()) return file + " lies in no folder of layers.txt";
  if (to.empty()) return target + " lies in no folder of layers.txt";
  if (layers.allows(from, to)) return {};
  return from + " may not include " + to + " (\"" + include + "\")";
}

TEST(Layers, TableIsWellFormed) {
  EXPECT_TRUE(tree_layers().problems.empty()) << ::testing::PrintToString(tree_layers().problems);
  EXPECT_FALSE(tree_layers().names.empty());
}

TEST(Layers, EveryIncludeOfTheTreeFollowsTheTable) {
  std::vector<std::string> refused;
  std::size_t checked = 0;
  for (const char* top : scanned) {
    for (const auto& entry : fs::recursive_directory_iterator(source_dir / top)) {
      const auto ext = entry.path().extension();
      // Only .cpp and .hpp files are read; other files under these folders are skipped.
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      const std::string file = entry.path().lexically_relative(source_dir).generic_string();
      std::istringstream in(vx::test::slurp(entry.path()));
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        // Only lines that start exactly with #include " are checked, so indented lines and
        // angle-bracket includes are skipped.
        constexpr std::string_view directive = "#include \"";
        if (!line.starts_with(directive)) continue;
        // With no closing quote, end is npos and substr takes the rest of the line.
        const auto end = line.find('"', directive.size());
        const std::string include = line.substr(directive.size(), end - directive.size());
        ++checked;
        if (auto verdict = judge(tree_layers(), file, include); !verdict.empty())
          refused.push_back(file + ":" + std::to_string(number) + ": " + verdict);
      }
    }
  }
  // A low count means the walk found almost nothing, which would let the test pass vacuously.
  EXPECT_GT(checked, 100u);
  for (const auto& r : refused) ADD_FAILURE() << r;
}

// The checker itself refuses what the table does not allow.
TEST(Layers, VerdictsOnIncludesAgainstTheTable) {
  struct Case {
    const char* file;
    const char* include;
    bool allowed;
  };
  // Fixed verdicts that tie the checker to the current table. They include an unresolvable
  // include, a file naming another file's .cpp, and a generated build_settings.hpp.
  const Case cases[] = {
      {"src/json/read.hpp", "base/result.hpp", true},
      {"src/base/text.cpp", "json/read.hpp", false},
      {"src/base/text.cpp", "base/text.hpp", true},
      {"src/lib/command.hpp", "proxy/job.hpp", false},
      {"src/lib/command.hpp", "config/url.hpp", false},
      {"src/proxy/job.cpp", "export/manifest.hpp", false},
      {"src/proxy/job.cpp", "media/ffmpeg.hpp", true},
      {"src/proxy/job.cpp", "base/text.hpp", true},
      {"src/proxy/job.cpp", "build_settings.hpp", true},
      {"src/export/timeline.cpp", "framework/gate.hpp", false},
      {"src/export/timeline.cpp", "app/startup.hpp", false},
      {"src/media/ffmpeg.cpp", "proxy/naming.hpp", false},
      {"config/policy/csp.hpp", "config/assets.hpp", false},
      {"config/policy/csp.hpp", "config/origins.hpp", true},
      {"config/assets.hpp", "config/policy/security.hpp", true},
      {"src/framework/bridge.cpp", "framework/gtk/backend.cpp", false},
      {"src/framework/gtk/backend.cpp", "framework/bridge.hpp", true},
      {"src/framework/gate.cpp", "app/startup.hpp", false},
      {"src/app/startup.cpp", "framework/application.hpp", true},
      {"src/app/command_table.cpp", "proxy/commands.hpp", true},
      {"src/proxy/job.cpp", "proxy/no_such_file.hpp", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge(tree_layers(), c.file, c.include).empty(), c.allowed)
        << c.file << " including \"" << c.include << "\"";
}

TEST(Layers, ANameOfNoEarlierLineIsAProblem) {
  const Layers layers = read_layers("a: b\nb:\nc\n");
  ASSERT_EQ(layers.problems.size(), 2u);
  EXPECT_EQ(layers.problems[0], "layers.txt:1: a names b, which no line above defines");
  EXPECT_EQ(layers.problems[1], "layers.txt:3: no ':'");
}

}  // namespace
