// The self-update commands on a real update component, against a real HTTPS server.
#include "update/update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "config/semver.hpp"
#include "lib/dispatch.hpp"
#include "support/dispatch.hpp"
#include "support/eventually.hpp"
#include "support/headless_app.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "update/update_server.hpp"
#include "update/updater.hpp"

namespace vx::update {
namespace {

using ::testing::HasSubstr;
using test::UpdateServer;

// The one manifest URL every Rig points its updater at.
constexpr std::string_view manifest_path = "/updates/latest.json";
// The package most tests sign and serve. Tests change its last byte to tamper with it.
const std::string package = "#!/bin/sh\nexit 0\n";

// One test's world: a temporary folder, a live server, and an app whose data lies under that
// folder. Members are built in order, so the folder and the server exist before the app and
// options use them. They are destroyed in reverse order: app, then server, then folder.
struct Rig {
  test::TempDir dir;
  UpdateServer server;
  HeadlessApp app{dir / "data", dir / "res", dir / "tmp"};
  std::function<void()> before_exit;

  // is_newer parses the current version once, when the options are built, and compares with
  // release_order. A manifest version that does not parse becomes an error, not false.
  Options options(std::string_view current = "0.1.0") {
    Options o;
    o.endpoints = {server.url(manifest_path)};
    o.pubkey = test::pubkey_base64();
    o.current_version = std::string(current);
    // The check test expects 0.1.0+1 to be newer than 0.1.0 and 0.1.0-rc.1 not to be, so
    // release_order must weigh build metadata and pre-release tags.
    o.is_newer = [c = *config::parse_semver(current)](std::string_view v) -> Result<bool> {
      auto parsed = config::parse_semver(v);
      if (!parsed) return fail(std::move(parsed.error()));
      return parsed->release_order(c) > 0;
    };
    o.targets = {"linux-x86_64"};
    o.data_dir = dir / "data";
    // A fixed path that need not exist. The installer receives it after --replace, as the death
    // test checks.
    o.executable = "/opt/vexa/vexa-studio";
    o.trust_only_ca = test::test_ca;
    // The hook reads rig.before_exit only when called, so a test may set it after registering the
    // updater. It holds this, so the options must not outlive the Rig.
    o.before_exit = [this] {
      if (before_exit) before_exit();
    };
    return o;
  }
  // An ASSERT inside a void helper returns only from the helper, so the calling test carries on
  // after a failed create.
  void register_updater(Options o) {
    auto u = Updater::create(std::move(o));
    ASSERT_TRUE(u) << u.error();
    app.put_managed(std::move(*u));
  }
  void serve_manifest(std::string body, int status = 200) {
    server.answer(std::string(manifest_path), {status, std::move(body)});
  }
  // A manifest for `version` whose linux entry points at /pkg with `signature`.
  std::string manifest(std::string_view version, std::string_view signature,
                       std::string_view extra = "") {
    // extra is pasted right after the version, so a non-empty extra must end with a comma.
    return R"({"version":")" + std::string(version) + R"(",)" + std::string(extra) +
           R"("platforms":{"linux-x86_64":{"url":")" + server.url("/pkg") +
           R"(","signature":")" + std::string(signature) + R"("}}})";
  }
  void serve_package(std::string bytes, int status = 200) {
    server.answer("/pkg", {status, std::move(bytes), "application/octet-stream"});
  }
};

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// A body that, two bytes every 100 ms, would take minutes to arrive.
UpdateServer::Answer trickling(std::string_view type, bool announce_length = true) {
  // 4000 bytes at two every 100 ms is 2000 pauses, or 200 s, far past any limit a test sets.
  UpdateServer::Answer a{200, std::string(4000, ' '), std::string(type)};
  a.trickle = milliseconds(100);
  a.announce_length = announce_length;
  return a;
}

// Flattens the result into one string, the JSON dump or error: plus the message, so one table
// column can hold both.
std::string check_text(App& app) {
  auto r = update_check(app);
  return r ? r->dump() : "error: " + r.error();
}

// One updater serves every case and only the served manifest changes, so each check must fetch the
// manifest again.
TEST(UpdateCheck, FollowsTheReleaseProtocol) {
  Rig rig;
  rig.register_updater(rig.options());
  // Not a real signature. A check never verifies it; only an install does.
  const std::string sig = "c2ln";
  struct Case {
    std::string_view name;
    int status;
    std::string body;
    std::string expected;
  };
  // One byte past kManifestCap. It is all spaces, and the error is the size error rather than a
  // JSON error, so the size check comes first.
  const std::string too_big(kManifestCap + 1, ' ');
  // A 204 means no release, while 404 and 500 share one message. The older version with no Linux
  // entry still errors, so the entry is looked up before versions are compared.
  const Case cases[] = {
      {"newer", 200, rig.manifest("0.2.0", sig, R"("notes":"Faster export.",)"),
       R"({"version":"0.2.0","currentVersion":"0.1.0","notes":"Faster export."})"},
      {"no notes", 200, rig.manifest("0.1.1", sig),
       R"({"version":"0.1.1","currentVersion":"0.1.0","notes":null})"},
      {"equal", 200, rig.manifest("0.1.0", sig), "null"},
      {"older", 200, rig.manifest("0.0.9", sig), "null"},
      {"newer pre-release", 200, rig.manifest("0.2.0-beta.1", sig),
       R"({"version":"0.2.0-beta.1","currentVersion":"0.1.0","notes":null})"},
      {"pre-release of this version", 200, rig.manifest("0.1.0-rc.1", sig), "null"},
      {"build metadata counts", 200, rig.manifest("0.1.0+1", sig),
       R"({"version":"0.1.0+1","currentVersion":"0.1.0","notes":null})"},
      {"flat", 200,
       R"({"version":"0.3.0","url":"https://127.0.0.1/p","signature":"s","pub_date":"2026-03-01T10:00:00Z"})",
       R"({"version":"0.3.0","currentVersion":"0.1.0","notes":null})"},
      {"no release", 204, "", "null"},
      {"not found", 404, "{}", "error: Could not fetch a valid release JSON from the remote"},
      {"server error", 500, "{}", "error: Could not fetch a valid release JSON from the remote"},
      {"bad pub_date", 200, rig.manifest("0.2.0", sig, R"("pub_date":"soon",)"),
       "error: invalid value for `pub_date`: string \"soon\" is not an RFC 3339 date and time"},
      {"no entry for this platform, older", 200,
       R"({"version":"0.0.1","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "error: None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"version is no version", 200, rig.manifest("v2", sig),
       "error: unexpected character 'v' while parsing major version number"},
      {"oversized", 200, too_big, "error: update response too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.serve_manifest(c.body, c.status);
    EXPECT_EQ(check_text(rig.app), c.expected);
  }
  // The last request was the oversized case, and the check asks for JSON.
  EXPECT_EQ(rig.server.last_accept(std::string(manifest_path)), "application/json");
}

// With a one-second manifest limit, the 200 s trickle must fail and the error text must name the
// limit. The 4 s bound still catches a limit that is not enforced.
TEST(UpdateCheck, ATricklingManifestIsGivenUpOnAtItsTimeLimit) {
  Rig rig;
  Options o = rig.options();
  o.manifest_time_limit = seconds(1);
  rig.register_updater(std::move(o));
  rig.server.answer(std::string(manifest_path), trickling("application/json"));
  const auto start = Clock::now();
  EXPECT_EQ(check_text(rig.app),
            "error: the update server took longer than 1 second to send the release manifest");
  EXPECT_LT(Clock::now() - start, seconds(4));
}

// Many checks at once against a server that never finishes: the server is asked by two at a
// time, and another command on the same runtime answers before any of the checks does.
TEST(UpdateCheck, ChecksAskTwoAtATimeAndLeaveTheRuntimeToOtherCommands) {
  Rig rig;
  Options o = rig.options();
  o.manifest_time_limit = seconds(1);
  rig.register_updater(std::move(o));
  const std::string path(manifest_path);
  rig.server.answer(path, trickling("application/json"));

  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::string> answers;  // in the order they came
  std::vector<int> asked;            // the requests the server had had by each answer
  Runtime runtime(1, 3);  // four threads at most: checks holding one each would take them all
  const Injected injected{&rig.app, &runtime, nullptr};
  // Eight checks are twice the runtime's four threads, so the probe can answer first only if
  // checks waiting for a turn hold no thread.
  constexpr std::size_t kChecks = 8;
  for (std::size_t i = 0; i < kChecks; ++i) {
    // Runs on whichever thread finishes a check. The server count is read outside this mutex and
    // then stored with the answer, in the order answers arrive.
    Reply reply([&](bool, std::string body) {
      const int requests = rig.server.requests(path);
      std::lock_guard lock(mutex);
      answers.push_back(std::move(body));
      asked.push_back(requests);
      answered.notify_all();
    });
    ASSERT_TRUE(dispatch_command(
        command_table(), Call{"update_check", Payload{json::Value::object()}, std::move(reply)},
        injected));
  }
  // probe_media on a file that does not exist; only the fact that it answers matters.
  test::PendingReply probe;
  const json::Value args = {{"path", (rig.dir / "missing.mp4").native()}};
  ASSERT_TRUE(dispatch_command(command_table(), Call{"probe_media", Payload{args}, probe.channel()},
                               injected));
  ASSERT_TRUE(probe.wait(seconds(30)));

  std::unique_lock lock(mutex);
  // Every check needs about a second, so none should have answered before the probe.
  EXPECT_TRUE(answers.empty());
  // Eight checks, two at a time, one second each, come to about four seconds; 60 s leaves wide
  // room.
  ASSERT_TRUE(answered.wait_for(lock, seconds(60), [&] { return answers.size() == kChecks; }));
  for (std::size_t i = 0; i < kChecks; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i],
              "the update server took longer than 1 second to send the release manifest");
    // A check asks only once an earlier one has its answer, beyond the first two.
    EXPECT_LE(asked[i], static_cast<int>(i) + 2);
  }
}

// A redirect to HTTPS on the same server is followed. When the target is changed to plain http,
// the check must fail with http in the error.
TEST(UpdateCheck, RedirectsAreFollowedOnlyToHttps) {
  Rig rig;
  rig.register_updater(rig.options());
  rig.server.answer("/moved.json", {200, rig.manifest("0.2.0", "s")});
  rig.server.answer(std::string(manifest_path), {302, "", "text/plain", rig.server.url("/moved.json")});
  EXPECT_EQ(check_text(rig.app), R"({"version":"0.2.0","currentVersion":"0.1.0","notes":null})");

  std::string plain = rig.server.url("/moved.json");
  // Swaps the first five characters, https, for http and keeps host, port and path.
  plain.replace(0, 5, "http");
  rig.server.answer(std::string(manifest_path), {302, "", "text/plain", plain});
  const std::string r = check_text(rig.app);
  EXPECT_THAT(r, ::testing::StartsWith("error: "));
  EXPECT_THAT(r, HasSubstr("http"));
}

TEST(UpdateCheck, AnUntrustedServerIsAnError) {
  Rig rig;
  Options o = rig.options();
  o.trust_only_ca.reset();  // the system's trust store knows no test authority
  rig.register_updater(std::move(o));
  rig.serve_manifest(rig.manifest("0.2.0", "s"));
  // Only the prefix is fixed, because the rest is the TLS layer's own text.
  EXPECT_THAT(check_text(rig.app), ::testing::StartsWith("error: "));
}

// No updater was put into this app, so both commands refuse with the same message.
TEST(UpdateCommands, WithoutAComponentSelfUpdateIsDisabled) {
  test::TempDir dir;
  HeadlessApp app(dir / "data", dir / "res", dir / "tmp");
  EXPECT_EQ(update_check(app).error(), "self-update is disabled in this build");
  EXPECT_EQ(update_install(app).error(), "self-update is disabled in this build");
}

// Each case breaks one field of otherwise good options.
TEST(UpdaterComponent, ABadKeyOrNoEndpointRefusesToBuild) {
  Rig rig;
  Options o = rig.options();
  o.pubkey = "dW50cnVzdGVk";
  EXPECT_EQ(Updater::create(o).error(), "invalid public key: not a minisign public key file");
  o = rig.options();
  o.endpoints.clear();
  EXPECT_EQ(Updater::create(o).error(), "no update endpoint is configured");
}

TEST(UpdaterComponent, TheProductsTimeLimitsAllowSlowLinks) {
  Rig rig;
  auto u = Updater::create(rig.options());  // the time limits as the program leaves them
  ASSERT_TRUE(u);
  const Release release{"0.2.0", "0.1.0", std::nullopt, rig.server.url("/pkg"), "sig"};
  const auto manifest = (*u)->manifest_request(rig.server.url(manifest_path));
  const auto package = (*u)->package_request(release);
  struct Case {
    std::optional<std::size_t> announced;
    seconds manifest_limit, package_limit;
  };
  // The package: a minute, plus its announced size at 16 KiB/s; without a size, the cap's.
  const Case cases[] = {
      {0, seconds(60), seconds(60)},
      {std::size_t{16} << 10, seconds(60), seconds(61)},
      {std::size_t{1} << 20, seconds(60), seconds(124)},
      {std::size_t{100} << 20, seconds(60), seconds(60 + 6400)},
      {std::nullopt, seconds(60), seconds(60 + 32768)},
  };
  // For 1 MiB: 1048576 / 16384 = 64 s, plus 60 gives 124. For 100 MiB it is 6400 s more. The
  // unsized 32768 s at 16 KiB/s is a cap of 512 MiB.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced.value_or(0));
    // The manifest limit stays at 60 s whatever size is announced.
    EXPECT_EQ(platform::http_time_limit(manifest, c.announced), c.manifest_limit);
    EXPECT_EQ(platform::http_time_limit(package, c.announced), c.package_limit);
  }
}

// The cases fail at different stages: version compare, download status, signature. Errors are
// matched by prefix, so the other-key case need not spell out the ids.
TEST(UpdateInstall, NothingUnverifiedIsInstalled) {
  Rig rig;
  rig.register_updater(rig.options());
  const std::string good = test::sign(package);
  std::string tampered = package;
  // A tab in place of the final newline keeps the same length with different bytes.
  tampered.back() = '\t';
  struct Case {
    std::string_view name;
    std::string manifest;
    int pkg_status;
    std::string pkg;
    std::string error;
  };
  // 599 and 425 show that codes outside the common few still get the status_text form.
  const Case cases[] = {
      {"equal version", rig.manifest("0.1.0", good), 200, package, "No update is available."},
      {"download 404", rig.manifest("0.2.0", good), 404, "",
       "`Download request failed with status: 404 Not Found`"},
      {"download 599", rig.manifest("0.2.0", good), 599, "",
       "`Download request failed with status: 599 <unknown status code>`"},
      {"download 425", rig.manifest("0.2.0", good), 425, "",
       "`Download request failed with status: 425 Too Early`"},
      {"tampered package", rig.manifest("0.2.0", good), 200, tampered,
       "signature verification failed: the package does not match its signature"},
      {"another key", rig.manifest("0.2.0", test::sign(package, "stranger")), 200, package,
       "signature verification failed: the signature was made with key "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.serve_manifest(c.manifest);
    rig.serve_package(c.pkg, c.pkg_status);
    auto r = update_install(rig.app);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), ::testing::StartsWith(c.error));
  }
  // The package is requested with an octet-stream Accept, unlike the manifest's JSON one.
  EXPECT_EQ(rig.server.last_accept("/pkg"), "application/octet-stream");
  // Nothing was saved for any of them.
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "data" / "updates"));
}

// A 204 makes install report no update, in the same words as an equal version.
TEST(UpdateInstall, NoUpdateWhenTheEndpointHasNoRelease) {
  Rig rig;
  rig.register_updater(rig.options());
  rig.serve_manifest("", 204);
  EXPECT_EQ(update_install(rig.app).error(), "No update is available.");
}

// The package is validly signed but is no program, so starting it fails with the OS's exec format
// error. before_exit must not run, and the install slot must be released.
TEST(UpdateInstall, AnInstallerThatCannotStartLeavesTheProgramRunning) {
  Rig rig;
  rig.register_updater(rig.options());
  const std::string not_a_program = "no interpreter line, no executable format";
  rig.serve_manifest(rig.manifest("0.2.0", test::sign(not_a_program)));
  rig.serve_package(not_a_program);
  bool exited = false;
  rig.before_exit = [&] { exited = true; };
  auto r = update_install(rig.app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "installer failed to start: Exec format error (os error 8)");
  EXPECT_FALSE(exited);
  // No file is left listed under data/updates.
  EXPECT_TRUE(test::names_in(rig.dir / "data" / "updates").empty());
  // The slot is free again.
  EXPECT_EQ(update_install(rig.app).error(), r.error());
}

// The package's limit grows with the length it announces: at the rate of here, 1 ms for its
// 4000 bytes, and the whole cap's second without a length.
TEST(UpdateInstall, AStalledDownloadEndsAtItsLimitAndFreesTheInstallSlot) {
  Rig rig;
  Options o = rig.options();
  o.package_time_limit = seconds(1);
  // With the rate equal to the cap, an unsized body adds exactly one second to the one-second
  // base, hence 2 seconds in the second case.
  o.package_min_rate = kPackageCap;
  rig.register_updater(std::move(o));
  rig.serve_manifest(rig.manifest("0.2.0", test::sign(package)));
  const std::pair<bool, std::string_view> cases[] = {
      {true, "the update server took longer than 1.001 seconds to send the update package"},
      {false, "the update server took longer than 2 seconds to send the update package"},
  };
  for (const auto& [announce_length, error] : cases) {
    SCOPED_TRACE(announce_length);
    rig.server.answer("/pkg", trickling("application/octet-stream", announce_length));
    // Starts as success, so the assertion below proves that the thread stored a failure.
    Result<Null> first = Null{};
    // The count before this round, because the first round's request is still counted in the
    // second.
    const int asked = rig.server.requests("/pkg");
    const auto start = Clock::now();
    std::thread installing([&] { first = update_install(rig.app); });
    // While it downloads, the slot is taken.
    ASSERT_TRUE(test::eventually([&] { return rig.server.requests("/pkg") > asked; }));
    // Made on the test thread while the other install holds the slot, so it must be refused at
    // once.
    EXPECT_EQ(update_install(rig.app).error(), "an update is already being installed");
    installing.join();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), error);
    // Five seconds covers the two-second limit plus the end of the transfer.
    EXPECT_LT(Clock::now() - start, seconds(5));
  }
  // And once it has given up, the next install gets as far as the download.
  rig.serve_package("", 503);
  // The 503 replaces the trickling answer, so this install fails quickly at the download status.
  EXPECT_EQ(update_install(rig.app).error(),
            "`Download request failed with status: 503 Service Unavailable`");
}

// The value begin_install returns holds the slot while it lives. While first exists, a second call
// is refused, and once the block ends a new call succeeds.
TEST(UpdateInstall, OneInstallAtATime) {
  Rig rig;
  auto u = Updater::create(rig.options());
  ASSERT_TRUE(u);
  {
    auto first = (*u)->begin_install();
    ASSERT_TRUE(first);
    auto second = (*u)->begin_install();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "an update is already being installed");
  }
  EXPECT_TRUE((*u)->begin_install());
}

// Registered codes get their name. Codes with no registered phrase get the unknown marker, and so
// does 99, below every status class.
TEST(StatusText, RegisteredCodesHaveTheirPhrase) {
  const std::pair<long, std::string_view> cases[] = {
      {425, "425 Too Early"},
      {103, "103 Early Hints"},
      {207, "207 Multi-Status"},
      {226, "226 IM Used"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {503, "503 Service Unavailable"},
      // Unused or unassigned in the registry.
      {418, "418 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {99, "99 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
}

// The installer fixture: records its arguments, waits for the program to end, then says so
// and removes its own folder, as a real installer does.
std::string installer_script(const std::filesystem::path& marker) {
  // Its output goes elsewhere: the death test waits for the end of the program's stderr,
  // and the program stays a zombie until then.
  return "#!/bin/sh\n"
         "exec >/dev/null 2>&1\n"
         "printf '%s\\n' \"$0\" \"$@\" > '" + marker.native() + ".tmp'\n"
         "while kill -0 \"$4\" 2>/dev/null; do sleep 0.05; done\n"
         "echo ended >> '" + marker.native() + ".tmp'\n"
         "rm -rf \"$(dirname \"$0\")\"\n"
         "mv '" + marker.native() + ".tmp' '" + marker.native() + "'\n";
}

// The install runs in a death-test child, which must start the signed installer and exit with 0.
// The parent then waits for the installer's marker and checks what the installer was given.
TEST(UpdateInstallDeathTest, ASignedInstallerStartsAndTheProgramEndsWithZero) {
  // The threadsafe style runs the test again in a fresh process instead of forking this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Rig rig;
  // The death test's child runs this test again from the start in a new process, with its own
  // folders: the markers go where the parent says.
  if (!std::getenv("VX_UPDATE_MARKER_DIR")) setenv("VX_UPDATE_MARKER_DIR", rig.dir.path().c_str(), 1);
  // Both processes read the same folder from the environment, which the child inherits.
  const std::filesystem::path markers = std::getenv("VX_UPDATE_MARKER_DIR");
  const auto marker = markers / "installer-ran";
  const auto hook_marker = markers / "children-stopped";
  // The script is the package itself: signed, served and started by the child's install.
  const std::string script = installer_script(marker);
  rig.register_updater(rig.options());
  rig.serve_manifest(rig.manifest("0.2.0", test::sign(script)));
  rig.serve_package(script);
  rig.before_exit = [&] { std::ofstream(hook_marker) << "yes"; };

  // The empty pattern matches any stderr, so only the exit code is checked.
  EXPECT_EXIT(static_cast<void>(update_install(rig.app)), ::testing::ExitedWithCode(0), "");

  // Waits up to 200 × 50 ms, 10 s, for the marker. The installer moves it into place as its last
  // step.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string ran = test::slurp(marker);
  ASSERT_FALSE(ran.empty()) << "the installer did not finish";
  std::vector<std::string> lines;
  // Keeps only complete, newline-ended lines.
  for (std::size_t start = 0, lf; (lf = ran.find('\n', start)) != std::string::npos; start = lf + 1)
    lines.push_back(ran.substr(start, lf - start));
  // Six lines: the script's own path, its four arguments, and the ended line written after the
  // waited-on pid was gone.
  ASSERT_EQ(lines.size(), 6u) << ran;
  const std::filesystem::path installer = lines[0];
  // The installer ran from a folder inside data/updates of the child's Rig.
  EXPECT_EQ(installer.parent_path().parent_path().filename(), "updates");
  EXPECT_EQ(installer.parent_path().parent_path().parent_path().filename(), "data");
  EXPECT_EQ(lines[1], "--replace");
  EXPECT_EQ(lines[2], "/opt/vexa/vexa-studio");
  EXPECT_EQ(lines[3], "--wait-pid");
  // $4 is the pid after --wait-pid. It must be the child's pid, not this parent's.
  EXPECT_NE(lines[4], std::to_string(platform::current_pid()));
  EXPECT_EQ(lines[5], "ended");
  // The script removed its own folder before moving the marker into place.
  EXPECT_FALSE(std::filesystem::exists(installer.parent_path()));
  // before_exit ran in the child before it exited.
  EXPECT_EQ(test::slurp(hook_marker), "yes");
  // The child ended without tidying up its own folders.
  const auto child_dir = installer.parent_path().parent_path().parent_path().parent_path();
  // Removes only the child's own temporary folder, never this test's.
  if (child_dir != rig.dir.path() && child_dir.filename().string().starts_with("vx-test-"))
    std::filesystem::remove_all(child_dir);
}

}  // namespace
}  // namespace vx::update
