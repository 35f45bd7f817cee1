// The real program under Xvfb: the content-security policy of the boot origin, the local-file
// protocol and its scope, and the command gate judging frames and origins by their own origin.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <utility>

#include "e2e/hosted_studio.hpp"
#include "e2e/program.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace vx::e2e {
namespace {

namespace fs = std::filesystem;

// The studio's origin: the base of navigate actions and what the probe pages must report as
// theirs.
const std::string hosted = "http://127.0.0.1:" + std::to_string(VX_E2E_PORT);

// The gate's exact answer to a command it refuses; tests compare whole JSON, so the wording must
// match.
Json refused(const std::string& key) {
  return Json{{"ok", false}, {"value", "Command " + key + " not allowed by ACL"}};
}

class Security : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fails at once, so no test waits for pages that no window can show.
    if (auto why = missing_display()) FAIL() << *why;
  }
  void TearDown() override {
    // On failure prints all the program said, then every request each studio served.
    if (HasFailure() && program) program->print_output(std::cerr);
    for (auto* s : {studio.get(), other.get()})
      if (HasFailure() && s)
        for (const auto& l : s->log()) std::cerr << "served: " << l << "\n";
    // The program goes first: its destructor kills the child and joins the reader before the
    // studios' servers stop.
    program.reset();
    other.reset();
    studio.reset();
  }

  // The studio never answers its health probe, so the window stays on the boot page until a
  // test moves it.
  void start(std::vector<std::string> env = {}) {
    studio = std::make_unique<HostedStudio>(VX_E2E_PORT, VX_E2E_PAGES);
    // The studio listens on the fixed VX_E2E_PORT; not listening means another process holds that
    // port.
    ASSERT_TRUE(studio->listening()) << "port " << VX_E2E_PORT << " is taken";
    studio->set_health(Health::Hang);
    program = std::make_unique<Program>(VX_E2E_PROGRAM, dir.path(), std::move(env));
    ASSERT_TRUE(program->started()) << program->start_error();
    // Actions pushed to "boot" are only sent after this report shows the boot page's observer is
    // running.
    ASSERT_TRUE(program->wait_report("serving")) << "the boot page's observer did not start";
  }

  // The boot page's security checks, with local-file requests of `cases`.
  Json security_checks(const Json& cases) {
    // The action is "security:" followed by the cases as JSON; an empty array runs only the policy
    // and execute checks.
    studio->push_action("boot", "security:" + cases.dump());
    auto r = program->wait_report("security", {}, 120s);
    EXPECT_TRUE(r) << "no security report";
    // An empty Json when no report came; the EXPECT above has already failed the test.
    return r ? *r : Json();
  }

  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // Binary mode writes the text byte for byte; the temporary stream closes the file at once.
    std::ofstream(p, std::ios::binary) << text;
  }

  // Holds the program's HOME and XDG folders and the files the tests create.
  test::TempDir dir;
  std::unique_ptr<HostedStudio> studio;
  // A second studio, started only by the test that needs another loopback origin.
  std::unique_ptr<HostedStudio> other;
  std::unique_ptr<Program> program;
};

// ---- the boot origin --------------------------------------------------------------------------

TEST_F(Security, BootOriginBlocksInlineScriptAndServesMatchingNonces) {
  start();
  const Json s = security_checks(Json::array());
  ASSERT_EQ(s["policy"]["ok"], true) << s.dump();
  const Json& p = s["policy"]["value"];
  EXPECT_EQ(p["inlineRan"], false) << "an inline script the page did not carry ran";
  ASSERT_FALSE(p["violations"].empty());
  // The first violation must be of script-src, the directive that blocked the inline script.
  EXPECT_TRUE(p["violations"][0].get<std::string>().starts_with("script-src")) << p.dump();
  // Two servings of the boot page: each serving's header and body must name the same nonce, and
  // the two servings must differ.
  ASSERT_EQ(p["served"].size(), 2u);
  for (const auto& served : p["served"]) {
    EXPECT_FALSE(served["header"].empty()) << served.dump();
    EXPECT_EQ(served["header"], served["body"]) << "header and body name other nonces";
  }
  EXPECT_NE(p["served"][0]["header"], p["served"][1]["header"]) << "two servings share a nonce";
}

TEST_F(Security, BootPageRunsTheSidecarButNoOtherProgramNorTheShellOpen) {
  start();
  const Json s = security_checks(Json::array());
  ASSERT_EQ(s["execute"]["ok"], true) << s["execute"].dump();
  const Json& e = s["execute"]["value"];
  // The sidecar ran to a normal end: exit code 0 and no signal.
  EXPECT_EQ(e["code"], 0);
  EXPECT_EQ(e["signal"], nullptr);
  EXPECT_TRUE(e["stdout"].get<std::string>().starts_with("ffmpeg version")) << e.dump();
  EXPECT_EQ(s["notShipped"]["ok"], false);
  // A program not shipped with the app is refused by name, not by the gate.
  EXPECT_EQ(s["notShipped"]["value"], "the program /bin/sh is not allowed to run here");
  EXPECT_EQ(s["open"], refused("plugin:shell|open"));
}

// ---- the local-file protocol --------------------------------------------------------------------

TEST_F(Security, LocalFilesAnswerByStatusAndNoSpecialFileHangs) {
  const fs::path media = dir / "media";
  write(media / "clip.txt", "0123456789");
  // 10 << 20 is 10485760 bytes, longer than the 8 << 20 an open-ended range is cut to.
  write(media / "long.txt", std::string(10 << 20, 'v'));
  write(media / "locked.txt", "locked");
  // No permissions at all, so only root can open it.
  fs::permissions(media / "locked.txt", fs::perms::none);
  fs::create_directories(media / "folder");
  // A FIFO: a read with no writer would wait, so it tests that special files are refused rather
  // than opened.
  auto fifo = platform::run_child_to_completion(
      platform::CommandLine{"/usr/bin/mkfifo", {(media / "pipe").string()}});
  ASSERT_TRUE(fifo && fifo->code == 0);
  start();
  const Json cases = Json::array({
      {{"name", "whole"}, {"path", (media / "clip.txt").string()}},
      {{"name", "range"}, {"path", (media / "clip.txt").string()}, {"range", "bytes=2-5"}},
      {{"name", "tail"}, {"path", (media / "clip.txt").string()}, {"range", "bytes=-3"}},
      {{"name", "beyond"}, {"path", (media / "clip.txt").string()}, {"range", "bytes=20-30"}},
      {{"name", "missing"}, {"path", (media / "nothing.txt").string()}},
      {{"name", "fifo"}, {"path", (media / "pipe").string()}},
      {{"name", "folder"}, {"path", (media / "folder").string()}},
      {{"name", "kmsg"}, {"path", "/proc/kmsg"}},
      {{"name", "proc"}, {"path", "/proc/self/status"}},
      {{"name", "sys"}, {"path", "/sys/kernel/mm/transparent_hugepage/enabled"}},
      {{"name", "device"}, {"path", "/dev/zero"}},
      {{"name", "exactLong"}, {"path", (media / "long.txt").string()}, {"range", "bytes=0-10485759"}},
      {{"name", "exactSuffix"}, {"path", (media / "long.txt").string()}, {"range", "bytes=-9437184"}},
      {{"name", "openEnded"}, {"path", (media / "long.txt").string()}, {"range", "bytes=0-"}},
      {{"name", "locked"}, {"path", (media / "locked.txt").string()}},
  });
  const Json s = security_checks(cases);
  ASSERT_EQ(s["assets"]["ok"], true) << s.dump();
  const Json& a = s["assets"]["value"];

  EXPECT_EQ(a["whole"]["status"], 200) << a.dump();
  EXPECT_EQ(a["whole"]["text"], "0123456789");
  // The boot origin read these across origins: the engine enforced the protocol's answer.
  EXPECT_EQ(a["whole"]["responseType"], "cors");
  EXPECT_EQ(a["whole"]["type"], "text/plain");
  EXPECT_EQ(a["range"]["status"], 206);
  // Ranges are inclusive: bytes 2 to 5 of the 10-byte file are four bytes, "2345".
  EXPECT_EQ(a["range"]["range"], "bytes 2-5/10");
  EXPECT_EQ(a["range"]["text"], "2345");
  EXPECT_EQ(a["tail"]["status"], 206);
  // A suffix range "-3" is the last three bytes, 7 to 9.
  EXPECT_EQ(a["tail"]["text"], "789");
  // A range starting at byte 20 of a 10-byte file cannot be met: 416.
  EXPECT_EQ(a["beyond"]["status"], 416);
  EXPECT_EQ(a["missing"]["status"], 404);
  // Non-regular files and kernel files are refused with 403 and an empty body.
  for (const char* name : {"fifo", "folder", "kmsg", "proc", "sys", "device"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a[name]["status"], 403) << a[name].dump();
    EXPECT_EQ(a[name]["length"], 0);
  }
  // An exact range is answered in full however long; only an open-ended one is cut.
  EXPECT_EQ(a["exactLong"]["status"], 206);
  // 0-10485759 covers all 10485760 bytes, answered as one 206.
  EXPECT_EQ(a["exactLong"]["range"], "bytes 0-10485759/10485760");
  EXPECT_EQ(a["exactLong"]["length"], 10 << 20);
  // A suffix of 9437184 (9 << 20) bytes starts at 10485760 - 9437184 = 1048576.
  EXPECT_EQ(a["exactSuffix"]["range"], "bytes 1048576-10485759/10485760");
  EXPECT_EQ(a["exactSuffix"]["length"], 9 << 20);
  EXPECT_EQ(a["openEnded"]["status"], 206);
  // "bytes=0-" is cut to 8 << 20 = 8388608 bytes, so its last byte is 8388607.
  EXPECT_EQ(a["openEnded"]["range"], "bytes 0-8388607/10485760");
  EXPECT_EQ(a["openEnded"]["length"], 8 << 20);
  // A file in the scope that cannot be opened is a failure, not a refusal (root reads it).
  EXPECT_EQ(a["locked"]["status"], ::geteuid() == 0 ? 200 : 500) << a["locked"].dump();
  // None of these requests ended the program.
  EXPECT_FALSE(program->wait_exit(0ms)) << "the program is still running";
}

TEST_F(Security, DeeplyNestedArgumentsAreRefusedNamingTheLimitAndTheShellLives) {
  start();
  // Asks the boot page to send calls whose arguments nest deeper than the limit.
  studio->push_action("boot", "nested");
  const auto r = program->wait_report("nested", {}, 120s);
  ASSERT_TRUE(r) << "no report: the shell may have crashed";
  const Json& n = *r;
  // The refusal comes back as an answered call (ok true) carrying a 400 response that names the
  // 512-level limit.
  const auto refused = [](const std::string& command) {
    return Json{{"ok", true},
                {"value",
                 {{"status", 400},
                  {"text", "invalid args for command `" + command +
                               "`: the arguments are not valid JSON: nested deeper than 512 "
                               "levels"}}}};
  };
  EXPECT_EQ(n["emit"], refused("plugin:event|emit"));
  EXPECT_EQ(n["own"], refused("project_load"));
  // A call made after the refusals is still answered, so the shell kept running.
  EXPECT_EQ(n["after"], (Json{{"ok", true}, {"value", "Vexa Studio"}}));
  EXPECT_FALSE(program->wait_exit(0ms)) << "the program ended";
}

TEST_F(Security, NarrowedScopeRefusesWhatLiesOutsideAndLinksThatLeadThere) {
  // Canonical, so the scope and test paths are fully resolved, in the same form as the targets the
  // links resolve to.
  const fs::path root = fs::canonical(dir.path());
  const fs::path scope = root / "scope";
  write(scope / "in.txt", "inside");
  write(root / "outside.txt", "secret");
  // escape.txt leads out of the scope, alias.txt stays inside it, and "up" is a folder link back
  // to root.
  fs::create_symlink(root / "outside.txt", scope / "escape.txt");
  fs::create_symlink("in.txt", scope / "alias.txt");
  fs::create_directory_symlink(root, scope / "up");
  // The scope is a glob covering everything under scope.
  start({"VX_E2E_ASSET_SCOPE=" + (scope / "**").string()});
  const Json cases = Json::array({
      {{"name", "inside"}, {"path", (scope / "in.txt").string()}},
      {{"name", "alias"}, {"path", (scope / "alias.txt").string()}},
      {{"name", "outside"}, {"path", (root / "outside.txt").string()}},
      {{"name", "escape"}, {"path", (scope / "escape.txt").string()}},
      {{"name", "dotdot"}, {"path", (scope / ".." / "outside.txt").string()}},
      {{"name", "folderLink"}, {"path", (scope / "up" / "outside.txt").string()}},
      {{"name", "missingOutside"}, {"path", (root / "nothing.txt").string()}},
  });
  const Json s = security_checks(cases);
  ASSERT_EQ(s["assets"]["ok"], true) << s.dump();
  const Json& a = s["assets"]["value"];
  EXPECT_EQ(a["inside"]["status"], 200) << a.dump();
  EXPECT_EQ(a["inside"]["text"], "inside");
  EXPECT_EQ(a["alias"]["status"], 200) << "a link that stays inside the scope is fine";
  EXPECT_EQ(a["alias"]["text"], "inside");
  for (const char* name : {"outside", "escape", "dotdot", "folderLink"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a[name]["status"], 403) << a[name].dump();
    EXPECT_EQ(a[name]["text"], "");
  }
  // A file outside the scope that does not exist is answered 404, not 403.
  EXPECT_EQ(a["missingOutside"]["status"], 404);
}

// ---- the gate ----------------------------------------------------------------------------------

TEST_F(Security, HostedPageRunsItsGrantsAndItsCrossOriginFrameNothing) {
  start();
  // Moves the window from the boot page to the studio's probe page.
  studio->push_action("boot", "navigate:" + hosted + "/page/probe");
  // The probe page posts to the studio, so its report is read from the studio, not from the
  // program.
  const auto probe = studio->wait_report("probe", 120s);
  ASSERT_TRUE(probe);
  const Json& p = *probe;
  EXPECT_EQ(p["origin"], hosted);
  EXPECT_EQ(p["appName"], (Json{{"ok", true}, {"value", "Vexa Studio"}}));
  EXPECT_EQ(p["listen"]["ok"], true) << p["listen"].dump();
  EXPECT_EQ(p["load"]["ok"], true) << p["load"].dump();
  ASSERT_EQ(p["execute"]["ok"], true) << p["execute"].dump();
  EXPECT_EQ(p["execute"]["value"]["code"], 0);
  EXPECT_TRUE(p["execute"]["value"]["stdout"].get<std::string>().starts_with("ffmpeg version"));
  // The same binary is refused when run as a plain program.
  EXPECT_EQ(p["execPlain"], (Json{{"ok", false},
                                  {"value", "the program binaries/ffmpeg is not allowed to run here"}}))
      << "only as a sidecar";
  EXPECT_EQ(p["open"], refused("plugin:shell|open"));
  EXPECT_EQ(p["dialog"], refused("plugin:dialog|open"));
  EXPECT_EQ(p["updater"], refused("plugin:updater|check"));
  // The command is granted; it fails only because no resource 7 exists.
  EXPECT_EQ(p["resources"], (Json{{"ok", false}, {"value", "no resource with id 7"}}));
  // Granted, but GTK has no such feature: answered, not unknown.
  for (const auto& [name, key] : {std::pair{"menu", "plugin:menu|new"},
                                  std::pair{"backButton", "plugin:app|register_listener"}})
    EXPECT_EQ(p[name], (Json{{"ok", false},
                             {"value", std::string(key) + " is not supported on this platform"}}));

  const auto frame = studio->wait_report("probe-frame", 60s);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["origin"], "http://localhost:" + std::to_string(VX_E2E_PORT));
  EXPECT_EQ((*frame)["hasApi"], true);
  EXPECT_EQ((*frame)["execute"], refused("plugin:shell|execute"));
  EXPECT_EQ((*frame)["appName"], refused("plugin:app|name"));
  // No "launch" trace: no link was opened by a script's click.
  EXPECT_TRUE(program->traces("launch").empty()) << "a script's click opened a link";
}

// The page API's calls leave from the command transport's own script world, which the page's
// content-security policy does not govern: a page whose connect-src names no bridge still
// calls, while its own requests to the bridge are blocked.
TEST_F(Security, APagesPolicyStopsItsOwnBridgeRequestsButNotThePageApi) {
  start();
  studio->push_action("boot", "navigate:" + hosted + "/page/csp");
  const auto csp = studio->wait_report("csp", 120s);
  ASSERT_TRUE(csp);
  // The page's own request to the bridge throws a TypeError.
  EXPECT_EQ((*csp)["own"], (Json{{"ok", false}, {"value", "thrown: TypeError"}}));
  // Exactly one violation, of connect-src.
  EXPECT_EQ((*csp)["violations"], (Json{"connect-src"}));
  EXPECT_EQ((*csp)["appName"], (Json{{"ok", true}, {"value", "Vexa Studio"}}));
}

// ---- the page API against the page's own scripts -------------------------------------------

// A script of the hosted page that, once the page API is in place, defines the carrier's
// element, bends the built-ins and Map methods, stops and forges the window's events, rewrites
// the document or reaches into a frame it has just inserted: each case's calls are answered as
// the bridge answered them, a later call too, and the script gets hold of nothing.
TEST_F(Security, NoLaterPageScriptReadsChangesReroutesOrStallsACall) {
  start();
  // Exactly one "bridge-seal" trace; its detail is only used to check that no report contains it.
  const auto seals = program->traces("bridge-seal");
  ASSERT_EQ(seals.size(), 1u);
  const std::string& seal = seals.front();
  // A byte payload is refused the same way whether sent as bytes or as a buffer.
  const Json bytes_refusal{{"ok", false},
                           {"value", "invalid args `bytes` for command `save_recording`: command "
                                     "save_recording expected a value for key bytes but the IPC "
                                     "call used a bytes payload"}};
  // What the page's calls are answered; `with_event`: the page also listened to an event it
  // emitted.
  const auto check_calls = [&](const Json& c, const std::string& name, bool with_event) {
    EXPECT_EQ(c["write"], (Json{{"ok", true}, {"value", nullptr}})) << c.dump();
    // The value read back is the stored string as JSON text, quotes included.
    EXPECT_EQ(c["read"], (Json{{"ok", true}, {"value", "\"s3cr3t\""}}));
    EXPECT_EQ(c["other"], (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(c["bytes"], bytes_refusal);
    EXPECT_EQ(c["buffer"], bytes_refusal);
    // The event appears only in cases where the page listened to it, carrying the case's name.
    if (with_event)
      EXPECT_EQ(c["event"], (Json{{"event", "vx-test://hostile"}, {"payload", {{"case", name}}}}));
    else
      EXPECT_FALSE(c.contains("event"));
    EXPECT_EQ(c["keep"], (Json{{"ok", true}, {"value", "\"keep me\""}})) << "a call was rerouted";
    EXPECT_EQ(c["later"], (Json{{"ok", true}, {"value", "Vexa Studio"}}));
  };
  struct Case {
    std::string name;
    std::function<void(const Json&, const std::string&)> check;
  };
  // Each case pairs the name the page runs with the checks of its result.
  const Case cases[] = {
      {"elements",
       [&](const Json& r, const std::string& name) {
         EXPECT_EQ(r["defined"], true) << "the carrier's name was never defined";
         // Five modes each make the calls; only "spy" listens to the event.
         for (const char* mode : {"spy", "forge", "redirect", "stop", "throws"}) {
           SCOPED_TRACE(mode);
           check_calls(r[mode], name, std::string(mode) == "spy");
         }
       }},
      {"prototypes", [&](const Json& r, const std::string& name) { check_calls(r["calls"], name, true); }},
      {"maps", [&](const Json& r, const std::string& name) { check_calls(r["calls"], name, true); }},
      {"document-open",
       [&](const Json& r, const std::string& name) {
         EXPECT_EQ(r["written"], "written") << "the case did not run in the written document";
         check_calls(r["calls"], name, true);
       }},
      {"about-blank",
       [&](const Json& r, const std::string& name) {
         EXPECT_EQ(r["origin"], hosted);
         EXPECT_EQ(r["hasApi"], "object");
         // Events go to the window's top page, not to its frames.
         check_calls(r["calls"], name, false);
       }},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case navigates from the boot page; later ones ask the page, now polling as
    // "hostile", to go to the next case.
    if (first) studio->push_action("boot", "navigate:" + hosted + "/page/hostile?case=" + c.name);
    else studio->push_action("hostile", "goto:" + c.name);
    first = false;
    const auto r = studio->wait_report("hostile-" + c.name, 120s);
    ASSERT_TRUE(r) << "no report: a call may be stalled";
    ASSERT_EQ((*r)["result"]["ok"], true) << r->dump();
    c.check((*r)["result"]["value"], c.name);
    EXPECT_EQ((*r)["seen"], Json::array()) << "the hostile script got hold of a call or an event";
    // The seal must not appear anywhere in the report.
    EXPECT_EQ(r->dump().find(seal), std::string::npos);
  }
  // No case ended the program.
  EXPECT_FALSE(program->wait_exit(0ms)) << "the program ended";
}

TEST_F(Security, AnotherLoopbackOriginIsRefusedEverything) {
  start();
  // Port 0 takes any free port, giving a loopback origin other than the studio's.
  other = std::make_unique<HostedStudio>(0, VX_E2E_PAGES);
  ASSERT_TRUE(other->listening());
  const std::string origin = "http://127.0.0.1:" + std::to_string(other->port());
  studio->push_action("boot", "navigate:" + origin + "/page/probe");
  const auto probe = other->wait_report("probe", 120s);
  ASSERT_TRUE(probe);
  const Json& p = *probe;
  EXPECT_EQ(p["origin"], origin);
  // Even the calls granted to the studio's origin are refused here.
  EXPECT_EQ(p["appName"], refused("plugin:app|name"));
  EXPECT_EQ(p["listen"], refused("plugin:event|listen"));
  EXPECT_EQ(p["load"], refused("project_load"));
  EXPECT_EQ(p["execute"], refused("plugin:shell|execute"));
  EXPECT_EQ(p["resources"], refused("plugin:resources|close"));
  const auto frame = other->wait_report("probe-frame", 60s);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["execute"], refused("plugin:shell|execute"));
  // The dispatch traces show that the refused calls never reached dispatch.
  const auto calls = program->traces("dispatch");
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& c) {
    return c == "plugin:shell|execute" || c == "plugin:app|name";
  })) << "a refused call reached dispatch";
}

}  // namespace
}  // namespace vx::e2e
