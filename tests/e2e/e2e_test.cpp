// The real program under Xvfb, with a loopback server playing the hosted studio: the boot page,
// the command bridge and its gate, events, start-up and the window's look.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <iterator>
#include <iostream>
#include <sstream>

#include "e2e/hosted_studio.hpp"
#include "e2e/program.hpp"
#include "e2e/screen.hpp"
#include "platform/process.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/files.hpp"

namespace vx::e2e {
namespace {

const std::string hosted = "http://127.0.0.1:" + std::to_string(VX_E2E_PORT);

const std::string text_starting = "Starting\xE2\x80\xA6";
const std::string text_slow =
    "Still connecting \xE2\x80\x94 this can take a moment on a slow network.";
const std::string text_opening = "Opening your dashboard\xE2\x80\xA6";
const std::string text_offline =
    "Can't reach Vexa Studio. Check your connection and try again \xE2\x80\x94 your projects "
    "and media are on this computer and are untouched.";

constexpr Rgb boot_background{0x0a, 0x0a, 0x0a};
constexpr Rgb accent{0x6d, 0x4b, 0xff};

// encodeURIComponent for the characters of a test path.
std::string encode_component(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '/') out += "%2F";
    else if (c == ' ') out += "%20";
    else out += c;
  }
  return out;
}

// The statuses the boot page showed, each run of one text counted once.
std::vector<std::string> status_runs(const std::vector<Json>& states) {
  std::vector<std::string> out;
  for (const auto& s : states) {
    const std::string text = s.value("status", std::string());
    if (out.empty() || out.back() != text) out.push_back(text);
  }
  return out;
}

auto status_is(const std::string& text) {
  return [text](const Json& s) { return s.value("status", std::string()) == text; };
}


// Runs a shell command; its standard output, trailing newlines cut.
std::string shell(const std::string& command) {
  std::string out = test::shell_output(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A session bus of its own with a gnome-keyring of its own on it, so that locking its login
// collection holds no other test's secret calls. Everything it starts it ends, by pid.
class PrivateKeyring {
 public:
  static constexpr std::string_view password = "vx-lanes-keyring";

  explicit PrivateKeyring(const std::filesystem::path& root) : root_(root) {
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root_ / "data");
    const std::string started =
        shell("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    const auto line = started.find('\n');
    if (line == std::string::npos) return;
    address_ = started.substr(0, line);
    bus_pid_ = std::atoi(started.c_str() + line + 1);
    shell(with_env("printf %s " + std::string(password) +
                   " | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"));
    // The daemon puts its name on the bus a moment after it has returned.
    daemon_pid_ = wait_for_owner("org.freedesktop.secrets", 20s);
  }
  ~PrivateKeyring() {
    for (int pid : {prompter_pid_, daemon_pid_, bus_pid_})
      if (pid > 0) ::kill(pid, SIGTERM);
  }

  bool running() const { return bus_pid_ > 0 && daemon_pid_ > 0; }
  std::string bus_setting() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

  // The pid of the process that owns `name` on this bus; 0 when none does.
  int pid_of(const std::string& name) const {
    const std::string out = shell(with_env(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetConnectionUnixProcessID " + name + " 2>/dev/null"));
    const auto digits = out.find_first_of("0123456789");
    return digits == std::string::npos ? 0 : std::atoi(out.c_str() + digits);
  }
  void lock() const {
    shell(with_env("gdbus call --session --dest org.freedesktop.secrets --object-path "
                   "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                   "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"));
  }
  // The prompt on the display, once it is up; nobody answers it.
  bool wait_for_prompt(std::chrono::milliseconds timeout) {
    prompter_pid_ = wait_for_owner("org.gnome.keyring.SystemPrompter", timeout);
    return prompter_pid_ > 0;
  }
  // The prompt is dismissed on the display, as a person would with Escape.
  void dismiss_prompt() const {
    shell("w=$(xdotool search --onlyvisible --class gcr-prompter | head -n 1); "
          "[ -n \"$w\" ] && xdotool windowfocus --sync \"$w\" key Escape");
  }

 private:
  int wait_for_owner(const std::string& name, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const int pid = pid_of(name); pid > 0) return pid;
      if (std::chrono::steady_clock::now() >= end) return 0;
      std::this_thread::sleep_for(100ms);
    }
  }
  std::string with_env(const std::string& command) const {
    return "export DBUS_SESSION_BUS_ADDRESS='" + address_ + "' XDG_RUNTIME_DIR='" +
           (root_ / "run").string() + "' XDG_DATA_HOME='" + (root_ / "data").string() + "'; " +
           command;
  }

  std::filesystem::path root_;
  std::string address_;
  int bus_pid_ = 0;
  int daemon_pid_ = 0;
  int prompter_pid_ = 0;
};

std::string fresh_secret_key() {
  static std::random_device rd;
  return "vx-e2e-lanes-" + std::to_string(rd()) + std::to_string(rd());
}

class Program_ : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = missing_display()) FAIL() << *why;
  }
  void TearDown() override {
    // What the program said, for whoever reads a failure.
    if (HasFailure() && program) program->print_output(std::cerr);
    if (HasFailure() && studio) {
      for (const auto& l : studio->log()) std::cerr << "served: " << l << "\n";
    }
    program.reset();
    studio.reset();
  }

  void start_studio(Health mode, std::chrono::milliseconds delay = 0ms) {
    studio = std::make_unique<HostedStudio>(VX_E2E_PORT, VX_E2E_PAGES);
    ASSERT_TRUE(studio->listening()) << "port " << VX_E2E_PORT << " is taken";
    studio->set_health(mode, delay);
  }

  void start_program(const std::filesystem::path& root, std::vector<std::string> env = {}) {
    program = std::make_unique<Program>(VX_E2E_PROGRAM, root, std::move(env));
    ASSERT_TRUE(program->started()) << program->start_error();
  }
  void start_program() { start_program(dir.path()); }

  // The dashboard's report, once the boot page has handed over.
  Json dashboard(const std::string& report) {
    auto r = studio->wait_report(report, 60s);
    EXPECT_TRUE(r) << "no dashboard report " << report;
    return r ? *r : Json();
  }

  // Closes the window from the page showing and gives the exit.
  std::optional<Exit> close_from(const std::string& page) {
    studio->push_action(page, "close");
    return program->wait_exit(60s);
  }

  Screenshot screenshot() {
    std::string error;
    auto shot = take_screenshot(dir / "screen.ppm", &error);
    EXPECT_TRUE(shot) << error;
    return shot ? *shot : Screenshot{};
  }

  test::TempDir dir;
  std::unique_ptr<HostedStudio> studio;
  std::unique_ptr<Program> program;
};

// ---- boot page ---------------------------------------------------------------------------------

TEST_F(Program_, FastProbeHandsOverWithoutTheSlowTextAndLeavesNoWayBack) {
  start_studio(Health::Ok);
  start_program();
  const Json loaded = dashboard("loaded");
  EXPECT_EQ(loaded["href"], hosted + "/dashboard");
  EXPECT_EQ(loaded["historyLength"], 1);
  const auto runs = status_runs(program->reports("boot-state"));
  EXPECT_EQ(runs, (std::vector<std::string>{text_starting, text_opening}));

  studio->push_action("dashboard", "back");
  const auto here = studio->wait_report("still-here", 60s);
  ASSERT_TRUE(here);
  EXPECT_EQ((*here)["href"], hosted + "/dashboard");
  const auto commits = program->traces("page-committed");
  ASSERT_FALSE(commits.empty());
  EXPECT_EQ(commits.front(), "vexa://localhost/index.html");
  EXPECT_EQ(commits.back(), hosted + "/dashboard");
  EXPECT_EQ(std::count_if(commits.begin(), commits.end(),
                          [](const std::string& c) { return c.starts_with("vexa:"); }),
            1);
}

TEST_F(Program_, SlowProbeShowsTheSlowTextThenHandsOver) {
  start_studio(Health::Delayed, 4000ms);
  start_program();
  dashboard("loaded");
  const auto states = program->reports("boot-state");
  EXPECT_EQ(status_runs(states), (std::vector<std::string>{text_starting, text_slow, text_opening}));
  auto at = [&](const std::string& text) {
    auto it = std::find_if(states.begin(), states.end(), status_is(text));
    return it == states.end() ? -1.0 : (*it)["t"].get<double>();
  };
  // The notice comes 2500 ms into the attempt, the hand-over once the 4 s answer is in.
  EXPECT_GE(at(text_slow) - at(text_starting), 2300);
  EXPECT_GE(at(text_opening) - at(text_starting), 3800);
}

TEST_F(Program_, ErrorStatusesOfTheProbeStillHandOver) {
  for (Health mode : {Health::NotFound, Health::ServerError}) {
    test::TempDir root;
    start_studio(mode);
    start_program(root.path());
    const Json loaded = dashboard("loaded");
    EXPECT_EQ(loaded["href"], hosted + "/dashboard");
    program.reset();
    studio.reset();
  }
}

TEST_F(Program_, RefusedPortGoesOfflineWithTheRetryButtonShownEnabledAndFocused) {
  start_program();  // nothing listens on the hosted port
  const auto offline = program->wait_report("boot-state", status_is(text_offline));
  ASSERT_TRUE(offline);
  EXPECT_EQ((*offline)["retryHidden"], false);
  EXPECT_EQ((*offline)["retryDisabled"], false);
  EXPECT_EQ((*offline)["retryFocused"], true);
  EXPECT_EQ((*offline)["pulseHidden"], true);
  const auto runs = status_runs(program->reports("boot-state"));
  EXPECT_EQ(runs, (std::vector<std::string>{text_starting, text_offline}));

  // The look of the offline state: the dark page and the accent-coloured button. The observer
  // reports the state before the frame is on screen, so give the compositor its turn.
  Screenshot shot;
  for (int i = 0; i < 50; ++i) {
    shot = screenshot();
    if (shot.count_near(accent, 3) > 1500) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(shot.share_near(boot_background, 2), 0.9);
  EXPECT_GT(shot.count_near(accent, 3), 1500u) << "the retry button's background";
}

TEST_F(Program_, HangingProbeGivesUpAfterEightSecondsAndOnlineDuringAnAttemptStartsNone) {
  start_studio(Health::Hang);
  start_program();
  const auto starting = program->wait_report("boot-state", status_is(text_starting));
  ASSERT_TRUE(starting);
  ASSERT_TRUE(studio->wait_health_requests(1));
  studio->push_action("boot", "online");

  // The look of the boot page while it waits: dark, with the accent of the wordmark.
  ASSERT_TRUE(program->wait_report("first-paint"));
  Screenshot shot;
  for (int i = 0; i < 50; ++i) {
    shot = screenshot();
    if (shot.count_near(accent, 12) >= 20) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(shot.share_near(boot_background, 2), 0.95);
  EXPECT_GE(shot.count_near(accent, 12), 20u) << "the accent of \"Studio\"";

  const auto offline = program->wait_report("boot-state", status_is(text_offline), 30s);
  ASSERT_TRUE(offline);
  EXPECT_GE((*offline)["t"].get<double>() - (*starting)["t"].get<double>(), 7800);
  EXPECT_EQ(studio->health_requests(), 1);
  EXPECT_EQ(status_runs(program->reports("boot-state")),
            (std::vector<std::string>{text_starting, text_slow, text_offline}));
}

TEST_F(Program_, RetryStartsANewAttemptWithTheSlowTextAgain) {
  start_studio(Health::Unreachable);
  start_program();
  ASSERT_TRUE(program->wait_report("boot-state", status_is(text_offline)));
  studio->set_health(Health::Delayed, 3000ms);
  studio->push_action("boot", "click-retry");
  dashboard("loaded");
  EXPECT_EQ(studio->health_requests(), 2);

  const auto states = program->reports("boot-state");
  auto retried = std::find_if(states.begin(), states.end(), status_is(text_offline));
  ASSERT_NE(retried, states.end());
  retried = std::find_if(retried, states.end(), status_is(text_starting));
  ASSERT_NE(retried, states.end());
  EXPECT_EQ((*retried)["retryHidden"], true);
  EXPECT_EQ((*retried)["retryDisabled"], true);
  EXPECT_EQ((*retried)["pulseHidden"], false);
  EXPECT_EQ(status_runs(states), (std::vector<std::string>{text_starting, text_offline,
                                                           text_starting, text_slow, text_opening}));
}

TEST_F(Program_, GoingOnlineInTheOfflineStateStartsANewAttempt) {
  start_studio(Health::Unreachable);
  start_program();
  ASSERT_TRUE(program->wait_report("boot-state", status_is(text_offline)));
  studio->set_health(Health::Ok);
  studio->push_action("boot", "online");
  const Json loaded = dashboard("loaded");
  EXPECT_EQ(loaded["href"], hosted + "/dashboard");
  EXPECT_EQ(studio->health_requests(), 2);
}

TEST_F(Program_, OwnOriginServesEveryPathByTheLookupRules) {
  start_studio(Health::Hang);
  start_program();
  const auto serving = program->wait_report("serving");
  ASSERT_TRUE(serving);
  struct Row {
    std::string address;
    bool page;
  };
  const std::vector<Row> rows = {
      {"vexa://localhost/", true},           {"vexa://localhost", true},
      {"vexa://localhost/boot.js?x", false}, {"vexa://localhost/boot.js#part", false},
      {"vexa://localhost/index", true},      {"vexa://localhost/dashboard", true},
      {"vexa://localhost/dashboard/", true},
  };
  const Json& got = *serving;
  ASSERT_EQ(got.size(), rows.size()) << got.dump();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].address);
    const Json& r = got[i];
    EXPECT_EQ(r["address"], rows[i].address);
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["type"], rows[i].page ? "text/html" : "text/javascript");
    EXPECT_EQ(r["isPage"], rows[i].page);
    EXPECT_EQ(r["isScript"], !rows[i].page);
    if (rows[i].page) {
      ASSERT_TRUE(r["csp"].is_string());
      const std::string csp = r["csp"];
      EXPECT_NE(csp.find("script-src 'self' " + hosted + " 'sha256-"), std::string::npos) << csp;
      EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
    } else {
      EXPECT_TRUE(r["csp"].is_null());
    }
  }
}

TEST_F(Program_, LocalFilesAreServedWholeAndByRange) {
  const auto media = dir / "media files";
  std::filesystem::create_directories(media);
  { std::ofstream(media / "clip one.txt") << "0123456789"; }
  start_studio(Health::Hang);
  start_program();
  ASSERT_TRUE(program->wait_report("serving"));
  studio->push_action("boot", "asset:" + (media / "clip one.txt").string());
  const auto asset = program->wait_report("asset");
  ASSERT_TRUE(asset);
  const Json& a = *asset;
  ASSERT_EQ(a["ok"], true) << a.dump();
  const Json& v = a["value"];
  EXPECT_EQ(v["url"], "asset://localhost/" + encode_component((media / "clip one.txt").string()));
  EXPECT_EQ(v["whole"]["status"], 200);
  EXPECT_EQ(v["whole"]["text"], "0123456789");
  EXPECT_EQ(v["part"]["status"], 206);
  EXPECT_EQ(v["part"]["range"], "bytes 2-5/10");
  EXPECT_EQ(v["part"]["text"], "2345");
  EXPECT_EQ(v["missing"]["status"], 404);
}

// ---- the bridge ------------------------------------------------------------------------------------

TEST_F(Program_, NamesComeBackUnchangedInNotFound) {
  start_studio(Health::Hang);  // stay on the boot page, a local page of the application
  start_program();
  const auto names = program->wait_report("names");
  ASSERT_TRUE(names);
  const Json& n = *names;
  const std::vector<std::string> unknown = {"project_load ", "Project_load",
                                            "pr\xC3\xB8ject_l\xC5\x93" "d", "plugin:event|listen "};
  for (const auto& name : unknown) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(n.contains(name)) << n.dump();
    EXPECT_EQ(n[name]["ok"], false);
    // A framework key is judged by the grants, which name no such command.
    const bool framework = name.starts_with("plugin:");
    EXPECT_EQ(n[name]["value"],
              "Command " + name + (framework ? " not allowed by ACL" : " not found"));
  }
  EXPECT_EQ(n["project_load"]["ok"], true) << "the boot page's own origin is admitted";
}

TEST_F(Program_, HostedPageCallsCommandsThroughTheBridge) {
  start_studio(Health::Ok);
  start_program();
  const Json c = dashboard("commands");
  EXPECT_EQ(c["save"], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(c["load"], (Json{{"ok", true}, {"value", c["expected"]}}));
  EXPECT_EQ(test::slurp(dir / "data" / "com.vexa.studio" / "editor-project.json"),
            c["expected"].get<std::string>());
  // No grant names it for a remote page (from the boot page it would reach "not found").
  EXPECT_EQ(c["unknown"],
            (Json{{"ok", false}, {"value", "Command no_such_command not allowed by ACL"}}));
  EXPECT_EQ(c["missing"],
            (Json{{"ok", false},
                  {"value", "invalid args `json` for command `project_save`: command "
                            "project_save missing required key json"}}));
  const Json bytes_refusal{{"ok", false},
                           {"value", "invalid args `bytes` for command `save_recording`: command "
                                     "save_recording expected a value for key bytes but the IPC "
                                     "call used a bytes payload"}};
  EXPECT_EQ(c["rawBytes"], bytes_refusal);
  EXPECT_EQ(c["rawBuffer"], bytes_refusal);
  ASSERT_EQ(c["recording"]["ok"], true) << c["recording"].dump();
  const std::filesystem::path recording = c["recording"]["value"].get<std::string>();
  EXPECT_EQ(recording.parent_path(), dir / "data" / "com.vexa.studio" / "recordings");
  EXPECT_EQ(test::slurp(recording), std::string("\x01\x02\x03"));
  ASSERT_EQ(c["longRecording"]["ok"], true) << c["longRecording"].dump();
  std::string long_bytes;
  for (int i = 0; i < 70000; ++i) long_bytes.push_back(static_cast<char>((i * 7) & 255));
  EXPECT_EQ(test::slurp(c["longRecording"]["value"].get<std::string>()), long_bytes);
  EXPECT_EQ(c["longBad"]["ok"], false);
  EXPECT_EQ(c["longBad"]["value"], c["shortBad"]["value"]);
  EXPECT_EQ(c["appName"], (Json{{"ok", true}, {"value", "Vexa Studio"}}));
  EXPECT_EQ(c["windowTitle"], (Json{{"ok", true}, {"value", "Vexa Studio"}}));
  EXPECT_EQ(c["innerSize"]["value"]["width"], 1280);
  EXPECT_EQ(c["innerSize"]["value"]["height"], 820);
  EXPECT_EQ(c["menu"], (Json{{"ok", false}, {"value", "plugin:menu|new is not supported on this platform"}}));
}

TEST_F(Program_, PageApiIsOneFixedGlobalObject) {
  start_studio(Health::Ok);
  start_program();
  const Json api = dashboard("api");
  EXPECT_EQ(api["type"], "object");
  EXPECT_EQ(api["writable"], false);
  EXPECT_EQ(api["configurable"], false);
  EXPECT_EQ(api["stillThere"], true);
  EXPECT_EQ(api["pattern"], (Json{{"pattern", "brownfield"}}));
  std::vector<std::string> names;
  for (const auto& [name, m] : api["modules"].items()) {
    names.push_back(name);
    EXPECT_EQ(m["writable"], false) << name;
    EXPECT_EQ(m["configurable"], false) << name;
    EXPECT_EQ(m["frozen"], true) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"app", "core", "dialog", "dpi", "event", "image",
                                             "menu", "mocks", "path", "shell", "tray", "updater",
                                             "webview", "webviewWindow", "window"}));
}

TEST_F(Program_, EventsReachTheListeningPageFromPagesAndWorkers) {
  start_studio(Health::Ok);
  start_program();
  const Json e = dashboard("events");
  ASSERT_EQ(e["ok"], true) << e.dump();
  const Json& v = e["value"];
  EXPECT_EQ(v["first"]["event"], "vx-test://ping");
  EXPECT_EQ(v["first"]["payload"], v["sent"]);
  EXPECT_TRUE(v["first"]["id"].is_number_integer());
  EXPECT_EQ(v["pingsAfterUnlisten"], 0);
  Json in_order = Json::array();
  for (int i = 0; i < 200; ++i) in_order.push_back(i);
  EXPECT_EQ(v["worker"], in_order);
  EXPECT_EQ(v["targeted"], (Json{"for main", "for all"}));
}

TEST_F(Program_, CrossOriginFrameCannotRunACommand) {
  start_studio(Health::Ok);
  start_program();
  const Json f = dashboard("frame-calls");
  EXPECT_EQ(f["hasApi"], true);
  EXPECT_EQ(f["origin"], "http://localhost:" + std::to_string(VX_E2E_PORT));
  EXPECT_EQ(f["save"], (Json{{"ok", false}, {"value", "Command project_save not allowed by ACL"}}));
  EXPECT_EQ(f["listen"],
            (Json{{"ok", false}, {"value", "Command plugin:event|listen not allowed by ACL"}}));
  // What it posts into its parent's command transport gets no reply and does nothing; posted
  // to its own, it is judged by its own origin.
  EXPECT_EQ(f["posted"], (Json{{{"id", "into-own"},
                                {"ok", false},
                                {"text", "Command project_save not allowed by ACL"}}}));
  const Json after = dashboard("frame");
  const Json commands = dashboard("commands");
  EXPECT_EQ(after["afterFrame"], (Json{{"ok", true}, {"value", commands["expected"]}}));
  const std::string project = test::slurp(dir / "data" / "com.vexa.studio" / "editor-project.json");
  EXPECT_EQ(project.find("EVIL"), std::string::npos);
  EXPECT_EQ(project.find("FRAME-POSTED"), std::string::npos);
}

// The web view cannot hand over a Blob body (asking for one ends the program), and no request
// shows whether its body is one: a request of the page's own is refused unread, whatever it
// carries, and the window goes on.
TEST_F(Program_, NoBodyOfThePagesOwnRequestsIsReadAndBlobBodiesEndNothing) {
  start_studio(Health::Ok);
  start_program();
  ASSERT_TRUE(studio->wait_report("links", 60s)) << "the dashboard's actions did not start";
  studio->push_action("dashboard", "bodies");
  const Json r = dashboard("bodies");
  ASSERT_EQ(r["ok"], true) << r.dump();
  const Json& b = r["value"];
  const std::pair<const char*, const char*> own[] = {
      {"blob", "proxy_storage"},          {"emptyBlob", "secure_get"},
      {"typedBlob", "secure_set"},        {"bytesTypedBlob", "proxy_storage"},
      {"formBlob", "secure_get"},         {"formFile", "secure_set"},
      {"string", "proxy_storage"},
  };
  const Json name{{"ok", true}, {"value", "Vexa Studio"}};
  for (const auto& [key, command] : own) {
    SCOPED_TRACE(key);
    EXPECT_EQ(b[key]["call"],
              (Json{{"ok", true},
                    {"value",
                     {{"status", 400},
                      {"text", std::string("command `") + command +
                                   "` was not called through window.__VEXA__.core.invoke: the "
                                   "bridge does not read the body of a page's own request, which "
                                   "may be a Blob that the web view cannot hand over"}}}}));
    EXPECT_EQ(b[key]["next"], name);
  }
  // The page API's bodies are read as before.
  EXPECT_EQ(b["apiString"], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(b["apiLoad"], (Json{{"ok", true}, {"value", "{\"bodies\":\"string\"}"}}));
  const Json bytes_refusal{{"ok", false},
                           {"value", "invalid args `bytes` for command `save_recording`: command "
                                     "save_recording expected a value for key bytes but the IPC "
                                     "call used a bytes payload"}};
  EXPECT_EQ(b["apiBuffer"], bytes_refusal);
  EXPECT_EQ(b["apiBytes"], bytes_refusal);
  // A Blob never goes out, whichever way the page hands it over: the command transport refuses
  // it with a text and sends nothing (the bridge would read it, and the program would end).
  const auto blob_refusal = [](const std::string& command) {
    return "the arguments of command `" + command +
           "` are a Blob, which the bridge does not take: pass JSON arguments, or the Blob's "
           "bytes (await blob.arrayBuffer())";
  };
  const auto other_refusal = [](const std::string& command) {
    return "the arguments of command `" + command +
           "` are neither JSON text nor bytes (an ArrayBuffer or a typed array)";
  };
  const std::pair<const char*, const char*> api[] = {
      {"apiBlob", "proxy_storage"}, {"apiEmptyBlob", "secure_get"},
      {"apiTypedBlob", "secure_set"}, {"apiFile", "secure_set"},
  };
  for (const auto& [key, command] : api) {
    SCOPED_TRACE(key);
    EXPECT_EQ(b[key]["call"], (Json{{"ok", false}, {"value", blob_refusal(command)}}));
    EXPECT_EQ(b[key]["next"], name);
  }
  const std::pair<const char*, bool> posted[] = {
      {"postedBlob", true},    {"postedEmptyBlob", true},  {"postedNumber", false},
      {"postedObject", false}, {"postedBlobList", false},
  };
  for (const auto& [key, blob] : posted) {
    SCOPED_TRACE(key);
    EXPECT_EQ(b[key]["call"],
              (Json{{"ok", true},
                    {"value",
                     {{"ok", false},
                      {"status", 0},
                      {"text", blob ? blob_refusal("secure_get") : other_refusal("secure_get")}}}}));
    EXPECT_EQ(b[key]["next"], name);
  }
  // Nor when the page makes a Blob pass for an ArrayBuffer; and traps on Object.prototype see
  // nothing of a call.
  EXPECT_EQ(b["bentBlob"], (Json{{"ok", false}, {"value", blob_refusal("proxy_storage")}}));
  EXPECT_EQ(b["trapsSaw"], Json::array());
  EXPECT_EQ(b["after"], name);
  EXPECT_FALSE(program->wait_exit(0ms)) << "the program ended";
}

// The bridge's seal lives in the command transport's own script world: a page that reads
// everything it can reach, and calls meanwhile, never comes across it.
TEST_F(Program_, NothingAPageCanReachHoldsTheBridgesSeal) {
  start_studio(Health::Ok);
  start_program();
  ASSERT_TRUE(studio->wait_report("links", 60s)) << "the dashboard's actions did not start";
  const auto seals = program->traces("bridge-seal");
  ASSERT_EQ(seals.size(), 1u);
  const std::string& seal = seals.front();
  ASSERT_EQ(seal.size(), 32u);
  const std::string marker = "5eed0f1a4ee5a1ed0bad5eed0f1a4ee5";
  studio->push_action("dashboard", "seal-hunt:" + marker);
  const Json r = dashboard("seal-hunt");
  ASSERT_EQ(r["ok"], true) << r.dump();
  const Json& hunt = r["value"];
  EXPECT_GT(hunt["objects"].get<int>(), 1000) << "the search went nowhere";
  const auto& runs = hunt["runs"];
  EXPECT_NE(std::find(runs.begin(), runs.end(), marker), runs.end())
      << "the search missed what was planted on the window: " << runs.dump();
  for (const auto& run : runs) EXPECT_EQ(run.get<std::string>().find(seal), std::string::npos) << run;
  EXPECT_FALSE(program->wait_exit(0ms)) << "the program ended";
}

TEST_F(Program_, AReplyForAPageThatHasGoneIsDroppedHarmlessly) {
  start_studio(Health::Ok);
  start_program();
  dashboard("frame");  // the dashboard's own checks are done
  studio->push_action("dashboard", "slow-then-leave");
  ASSERT_TRUE(studio->wait_report("after"));
  ASSERT_TRUE(program->wait_for(
      [](const Json& r) { return r.value("trace", std::string()) == "slow-replied"; }));
  studio->push_action("after", "ping");
  const auto ping = studio->wait_report("after-ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(studio->report_count("slow-answered-here"), 0u);
  EXPECT_FALSE(program->wait_exit(0ms)) << "the program is still running";
}

// Calls run in the order they arrive, off the main thread: a read sent right behind a large
// write sees it, and a write sent as the page leaves is still done.
TEST_F(Program_, CallsRunInArrivalOrderAndOneSentAsThePageLeavesIsKept) {
  start_studio(Health::Ok);
  start_program();
  dashboard("frame");
  studio->push_action("dashboard", "write-read-then-leave");
  const auto order = studio->wait_report("order");
  ASSERT_TRUE(order);
  EXPECT_EQ((*order)["written"], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ((*order)["same"], true);
  const auto after = studio->wait_report("after");
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["left"], (Json{{"ok", true}, {"value", "\"written as the page left\""}}));
}

// Calls of one lane see each other's effects in the order they were sent, whatever else is
// sent between them; a path is read only after the writes sent before it.
TEST_F(Program_, CallsOfALaneSeeEachOtherInArrivalOrderAndPathsSeeEarlierWrites) {
  start_studio(Health::Ok);
  start_program();
  dashboard("frame");
  const std::filesystem::path data = dir / "data" / "com.vexa.studio";
  studio->push_action("dashboard", "lanes-order:" + Json{{"dataDir", data.string()},
                                                        {"secret", fresh_secret_key()}}.dump());
  const auto order = studio->wait_report("lanes-order");
  ASSERT_TRUE(order);
  const Json& r = (*order)["results"];
  const Json ok_null{{"ok", true}, {"value", nullptr}};
  const std::string project_key = "editor-project-" + std::to_string((*order)["big"].get<int>());
  const std::vector<std::pair<std::string, Json>> expected = {
      {"library_write", ok_null},
      {"secure_set", ok_null},
      {"library_read", nullptr},  // the big document: compared in the page
      {"secure_get", {{"ok", true}, {"value", "one"}}},
      {"library_write", ok_null},
      {"secure_delete", ok_null},
      {"library_read", {{"ok", true}, {"value", "\"two\""}}},
      {"secure_get", ok_null},
      {"library_delete", ok_null},
      {"library_read", ok_null},
      {"project_save", ok_null},
      {"proxy_key", {{"ok", true}, {"value", project_key}}},
      {"library_write", ok_null},
      {"paths_exist", {{"ok", true}, {"value", {true}}}},
      {"library_delete", ok_null},
      {"paths_exist", {{"ok", true}, {"value", {false}}}},
  };
  ASSERT_EQ(r.size(), expected.size()) << r.dump();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!expected[i].second.is_null()) {
      EXPECT_EQ(r[i], expected[i].second) << i << " " << expected[i].first;
    }
  }
  EXPECT_EQ((*order)["sameBig"], true);
}

// A probe of a file in the proxy folder and a clear of the folder sent right behind it: the
// probe reads the file before the clear removes it.
TEST_F(Program_, AProbeSeesTheFileThatAWriteSentBehindItRemoves) {
  const auto proxies = dir / "data" / "com.vexa.studio" / "proxies";
  const auto clip = proxies / "probed-720.mp4";
  std::filesystem::create_directories(proxies);
  auto made = platform::run_child_to_completion(platform::CommandLine{
      std::filesystem::path(VX_E2E_PROGRAM).parent_path() / "ffmpeg",
      {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10", "-t", "2", "-c:v",
       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip.string()}});
  ASSERT_TRUE(made && made->code == 0) << (made ? made->stderr_text : made.error());
  const auto size = std::filesystem::file_size(clip);

  start_studio(Health::Ok);
  start_program();
  dashboard("frame");
  studio->push_action("dashboard", "probe-clear:" + clip.string());
  const auto r = studio->wait_report("probe-clear");
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)["probe"]["ok"], true) << r->dump();
  const Json& probed = (*r)["probe"]["value"];
  ASSERT_TRUE(probed["durationSec"].is_number()) << r->dump();
  EXPECT_NEAR(probed["durationSec"].get<double>(), 2.0, 0.05);
  EXPECT_EQ(probed["hasVideo"], true);
  EXPECT_EQ((*r)["clear"], (Json{{"ok", true}, {"value", size}}));
  EXPECT_FALSE(std::filesystem::exists(clip));
}

// With the keyring's unlock prompt open and nobody answering it, the secret calls wait, one
// behind the other, and nothing else does; once the prompt is dismissed they answer in order.
TEST_F(Program_, AnOpenKeyringPromptHoldsOnlyTheSecretCalls) {
  PrivateKeyring keyring(dir / "keyring");
  ASSERT_TRUE(keyring.running());
  start_studio(Health::Ok);
  start_program(dir.path(), {keyring.bus_setting()});
  dashboard("frame");
  studio->push_action("dashboard", "prompt-lanes:" + fresh_secret_key());
  const auto stored = studio->wait_report("prompt-stored");
  ASSERT_TRUE(stored);
  ASSERT_EQ(*stored, (Json{{"ok", true}, {"value", nullptr}}));
  keyring.lock();
  studio->push_action("dashboard-prompt", "locked");
  ASSERT_TRUE(keyring.wait_for_prompt(30s)) << "no unlock prompt came up";
  studio->push_action("dashboard-prompt", "prompt up");
  const auto open = studio->wait_report("prompt-open");
  ASSERT_TRUE(open);
  EXPECT_EQ((*open)["load"]["result"]["ok"], true) << open->dump();
  EXPECT_EQ((*open)["cancel"]["result"], (Json{{"ok", true}, {"value", nullptr}}));
  // Generous bounds for a busy machine; the secret calls are held for as long as the test likes.
  EXPECT_LT((*open)["load"]["ms"].get<double>(), 5000);
  EXPECT_LT((*open)["cancel"]["ms"].get<double>(), 5000);
  EXPECT_EQ((*open)["settled"], Json::array()) << "both secret calls still wait: " << open->dump();

  // Each secret call may meet a prompt of its own.
  std::optional<Json> closed;
  for (int i = 0; i < 30 && !closed; ++i) {
    keyring.dismiss_prompt();
    closed = studio->wait_report("prompt-closed", 1s);
  }
  ASSERT_TRUE(closed);
  // What a dismissed prompt makes of each call is the store's business; the order is ours.
  EXPECT_EQ((*closed)["settled"], (Json{"first", "second"})) << closed->dump();
}

// A new-window link is the shell's own business (only a user's click opens anything, in the
// desktop's handler); pages cannot reach the shell's "open".
TEST_F(Program_, NewWindowLinksNeitherOpenAWindowNorReachTheShellsOpen) {
  start_studio(Health::Ok);
  start_program();
  const Json l = dashboard("links");
  EXPECT_EQ(l["defaultPrevented"], false) << "no page script takes the click";
  EXPECT_EQ(l["href"], hosted + "/dashboard");
  EXPECT_EQ(l["open"], (Json{{"ok", false},
                             {"value", "Command plugin:shell|open not allowed by ACL"}}));
  const auto calls = program->traces("dispatch");
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "plugin:shell|open"), calls.end());
  EXPECT_TRUE(program->traces("launch").empty()) << "a script's click is no user gesture";
}

TEST_F(Program_, WindowCannotBeMadeSmallerThanItsMinimumSize) {
  start_studio(Health::Ok);
  start_program();
  dashboard("frame");
  studio->push_action("dashboard", "resize-small");
  const Json r = dashboard("resized");
  EXPECT_EQ(r["before"], (Json{{"type", "Physical"}, {"width", 1280}, {"height", 820}}));
  EXPECT_EQ(r["after"], (Json{{"type", "Physical"}, {"width", 960}, {"height", 600}}));
}

// ---- start-up and the end -------------------------------------------------------------------------

TEST_F(Program_, SetupHookRunsOnceAfterTheWindowAndBeforeTheFirstCall) {
  start_studio(Health::Ok);
  start_program();
  dashboard("commands");
  const auto records = program->records();
  auto first = [&](const std::string& step) {
    for (std::size_t i = 0; i < records.size(); ++i)
      if (records[i].value("trace", std::string()) == step) return static_cast<long>(i);
    return -1L;
  };
  EXPECT_EQ(program->traces("window-created"), std::vector<std::string>{"main"});
  EXPECT_EQ(program->traces("setup-start").size(), 1u);
  EXPECT_EQ(program->traces("setup-end").size(), 1u);
  EXPECT_LT(first("window-created"), first("setup-start"));
  EXPECT_LT(first("setup-start"), first("setup-end"));
  EXPECT_LT(first("setup-end"), first("dispatch"));

  const auto lines = program->stderr_lines();
  const std::string updater = "updater unavailable (self-update disabled): ";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.starts_with(updater); }),
            1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), updater + "no updater public key is configured"),
            lines.end());

  const auto exit = close_from("dashboard");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0) << "closing the last window ends the program with the loop's code";
}

// The processes whose command line mentions `needle`.
std::vector<int> processes_mentioning(const std::string& needle) {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and the read: its entry is simply gone.
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmdline;
    try {
      cmdline.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
      continue;
    }
    if (cmdline.find(needle) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// A 20 s 1080p clip: a proxy of it keeps FFmpeg busy for seconds.
void make_long_clip(const std::filesystem::path& clip) {
  std::filesystem::create_directories(clip.parent_path());
  auto made = platform::run_child_to_completion(platform::CommandLine{
      std::filesystem::path(VX_E2E_PROGRAM).parent_path() / "ffmpeg",
      {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "20",
       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip.string()}});
  ASSERT_TRUE(made && made->code == 0) << (made ? made->stderr_text : made.error());
}

TEST_F(Program_, ClosingTheWindowEndsARunningFfmpegJobToo) {
  const auto clip = dir / "media" / "exit-test-clip.mp4";
  ASSERT_NO_FATAL_FAILURE(make_long_clip(clip));

  start_studio(Health::Ok);
  start_program();
  dashboard("frame");
  studio->push_action("dashboard", "proxy:" + clip.string());
  const Json progress = dashboard("proxy-progress");
  EXPECT_EQ(progress["key"], "exit-test");
  EXPECT_EQ(studio->report_count("proxy-done"), 0u) << "the job must still be running";
  EXPECT_FALSE(processes_mentioning(clip.string()).empty()) << "the job's FFmpeg";

  const auto exit = close_from("dashboard");
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  // Killed children are gone by the time the program has ended, their zombies reaped by init.
  std::vector<int> left = processes_mentioning(clip.string());
  for (int i = 0; i < 100 && !left.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    left = processes_mentioning(clip.string());
  }
  EXPECT_TRUE(left.empty()) << "FFmpeg outlived the program";
}

// Hours of silence as 16-bit stereo WAV over a sparse file: splitting it keeps FFmpeg busy for
// minutes at no cost in disk space.
void make_long_silence(const std::filesystem::path& wav) {
  std::filesystem::create_directories(wav.parent_path());
  constexpr std::uint32_t data_bytes = 0xfff00000;
  auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  std::string h = "RIFF";
  le(h, 36 + data_bytes, 4);
  h += "WAVEfmt ";
  le(h, 16, 4);
  le(h, 1, 2);           // PCM
  le(h, 2, 2);           // channels
  le(h, 48000, 4);       // sample rate
  le(h, 48000 * 4, 4);   // bytes per second
  le(h, 4, 2);           // block align
  le(h, 16, 2);          // bits per sample
  h += "data";
  le(h, data_bytes, 4);
  { std::ofstream(wav, std::ios::binary) << h; }
  std::filesystem::resize_file(wav, h.size() + data_bytes);
}

// The proxy and split work files in the program's proxy folder.
std::vector<std::string> work_files(const std::filesystem::path& proxies) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(proxies, ec)) {
    const std::string name = e.path().filename().string();
    if (name.find(".part") != std::string::npos) out.push_back(name);
  }
  return out;
}

template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Ended by a signal in the middle of a proxy or a split, the program takes its FFmpeg with it:
// SIGTERM, SIGINT and SIGHUP through the normal exit path, which also removes the work files;
// SIGKILL through the parent-death signal, and the next start removes what was left.
TEST_F(Program_, EndedBySignalsMidJobNoFfmpegOutlivesItAndNoWorkFileStays) {
  const auto clip = dir / "media" / "signal-clip.mp4";
  const auto silence = dir / "media" / "signal-silence.wav";
  ASSERT_NO_FATAL_FAILURE(make_long_clip(clip));
  ASSERT_NO_FATAL_FAILURE(make_long_silence(silence));
  const auto proxies = dir / "data" / "com.vexa.studio" / "proxies";
  struct Case {
    int sig;
    std::string action;
    std::filesystem::path input;
  };
  const Case cases[] = {
      {SIGTERM, "proxy:", clip}, {SIGINT, "split:", silence}, {SIGHUP, "proxy:", clip},
      {SIGKILL, "proxy:", clip}, {SIGKILL, "split:", silence}, {SIGTERM, "split:", silence},
  };
  start_studio(Health::Ok);
  std::size_t run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.sig) + " during " + c.action);
    start_program();
    ASSERT_TRUE(studio->wait_report("frame", 60s, run++));
    EXPECT_EQ(work_files(proxies), std::vector<std::string>{}) << "not swept at start-up";

    studio->push_action("dashboard", c.action + c.input.string());
    std::vector<int> ffmpeg;
    ASSERT_TRUE(eventually(
        [&] {
          ffmpeg = processes_mentioning(c.input.string());
          return !ffmpeg.empty() && !work_files(proxies).empty();
        },
        60s))
        << "the job did not start";

    program->signal(c.sig);
    const auto exit = program->wait_exit(60s);
    ASSERT_TRUE(exit);
    if (c.sig == SIGKILL) {
      EXPECT_EQ(exit->signal, SIGKILL);
    } else {
      EXPECT_EQ(exit->code, 128 + c.sig);
      EXPECT_EQ(work_files(proxies), std::vector<std::string>{}) << "the exit path removes them";
    }
    EXPECT_TRUE(eventually(
        [&] { return std::none_of(ffmpeg.begin(), ffmpeg.end(), test::process_alive); }, 10s))
        << "FFmpeg outlived the program";
    for (int pid : ffmpeg)
      if (test::process_alive(pid)) ::kill(pid, SIGKILL);
    program.reset();
  }
  start_program();
  ASSERT_TRUE(studio->wait_report("frame", 60s, run));
  EXPECT_EQ(work_files(proxies), std::vector<std::string>{}) << "not swept at start-up";
}

// A 1080p export of the whole long clip with text overlays (so that it has a work folder).
Json long_export(const std::filesystem::path& clip, const std::filesystem::path& out,
                 const Json& overlays) {
  return {{"version", 1},
          {"output", {{"path", out.string()}, {"width", 1920}, {"height", 1080}, {"fps", 30}}},
          {"durationSec", 20},
          {"video", Json::array({{{"sourcePath", clip.string()}, {"srcInSec", 0}, {"durSec", 20},
                                  {"atSec", 0}}})},
          {"audio", Json::array()},
          {"overlays", overlays},
          {"overlayElements", Json::array()},
          {"videoLayers", Json::array()}};
}

// Killed mid-export, the program leaves its hidden output beside the chosen file and its work
// folder; the record it held of them lets the next start remove both.
TEST_F(Program_, KilledMidExportItsLeftoversGoAtTheNextStart) {
  const auto clip = dir / "media" / "export-clip.mp4";
  ASSERT_NO_FATAL_FAILURE(make_long_clip(clip));
  const auto out_dir = dir / "exports";
  std::filesystem::create_directories(out_dir);
  const auto records = dir / "data" / "com.vexa.studio" / "exports";
  const Json manifest =
      long_export(clip, out_dir / "film.mp4",
                  Json::array({{{"text", "KILLED"}, {"atSec", 0}, {"durSec", 20}, {"yFrac", 0.5},
                                {"color", "#ffffff"}, {"sizePct", 10}}}));

  start_studio(Health::Ok);
  start_program();
  ASSERT_TRUE(studio->wait_report("frame", 60s));
  studio->push_action("dashboard", "export:" + manifest.dump());
  std::vector<int> ffmpeg;
  std::vector<std::string> written, held;
  ASSERT_TRUE(eventually(
      [&] {
        ffmpeg = processes_mentioning(clip.string());
        written = test::names_in(out_dir);
        held = std::filesystem::exists(records) ? test::names_in(records) : held;
        return !ffmpeg.empty() && written.size() == 1 && held.size() == 1;
      },
      60s))
      << "the export did not start: "
      << (studio->report_count("export-done") ? studio->wait_report("export-done", 1s)->dump() : "");
  EXPECT_TRUE(written[0].starts_with(".film.vx-")) << written[0];
  // The record names the hidden output and the work folder of the text.
  const std::string record = test::slurp(records / held[0]);
  const auto work_at = record.find(written[0] + '\0') + written[0].size() + 1;
  const std::filesystem::path work = record.substr(work_at, record.size() - work_at - 1);
  EXPECT_NE(record.find((out_dir / written[0]).string() + '\0'), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(work)) << work;

  program->signal(SIGKILL);
  const auto exit = program->wait_exit(60s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->signal, SIGKILL);
  EXPECT_TRUE(eventually(
      [&] { return std::none_of(ffmpeg.begin(), ffmpeg.end(), test::process_alive); }, 10s))
      << "FFmpeg outlived the program";
  EXPECT_EQ(test::names_in(out_dir), written) << "what the kill left";
  program.reset();

  start_program();
  ASSERT_TRUE(studio->wait_report("frame", 60s, 1));
  EXPECT_EQ(test::names_in(out_dir), std::vector<std::string>{});
  EXPECT_EQ(test::names_in(records), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(work));
}

// The entries of `dir` whose names start with `prefix`.
std::vector<std::string> names_starting(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
  return out;
}

// Killed the moment any one of an export's files appears (its record, its work folder, its
// hidden output), the program leaves nothing that the next start does not remove.
TEST_F(Program_, KilledAtAnyStepOfAnExportNothingStaysAfterTheNextStart) {
  const auto clip = dir / "media" / "export-clip.mp4";
  ASSERT_NO_FATAL_FAILURE(make_long_clip(clip));
  const auto out_dir = dir / "exports";
  const auto tmp = dir / "tmp";
  const auto records = dir / "data" / "com.vexa.studio" / "exports";
  for (const auto& d : {out_dir, tmp, records}) std::filesystem::create_directories(d);
  Json overlays = Json::array();
  for (int i = 0; i < 40; ++i)
    overlays.push_back({{"text", "KILLED " + std::to_string(i)}, {"atSec", 0}, {"durSec", 20},
                        {"yFrac", 0.5}, {"color", "#ffffff"}, {"sizePct", 5}});
  Json manifest = long_export(clip, out_dir / "film.mp4", overlays);
  // 16 MiB of captions: writing them keeps the job a while between making the work folder and
  // starting FFmpeg.
  std::string captions = "[Script Info]\nScriptType: v4.00+\n";
  while (captions.size() < (16u << 20)) captions += "; a comment line that fills the caption file up\n";
  manifest["captionAss"] = captions;
  const struct {
    const char* step;
    std::filesystem::path folder;
    std::string prefix;
  } cases[] = {
      {"the record", records, ""},
      {"the work folder", tmp, "vx-export-"},
      {"the hidden output", out_dir, ".film.vx-"},
  };
  const auto start = [&] {
    program = std::make_unique<Program>(VX_E2E_PROGRAM, dir.path(),
                                        std::vector<std::string>{"TMPDIR=" + tmp.string()});
    ASSERT_TRUE(program->started()) << program->start_error();
  };
  const auto nothing_left = [&] {
    EXPECT_EQ(test::names_in(records), std::vector<std::string>{});
    EXPECT_EQ(names_starting(tmp, "vx-export-"), std::vector<std::string>{});
    EXPECT_EQ(test::names_in(out_dir), std::vector<std::string>{});
  };
  start_studio(Health::Ok);
  std::size_t run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(studio->wait_report("frame", 60s, run++));
    nothing_left();

    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, c.folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    studio->push_action("dashboard", "export:" + manifest.dump());
    // Killed from here, as soon as the system tells of the entry: the program has gone no
    // further than the few steps it takes in the meantime.
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      alignas(inotify_event) char buf[4096];
      const ssize_t n = ::read(watch, buf, sizeof buf);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len && std::string(e->name).starts_with(c.prefix)) seen = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    if (seen) program->signal(SIGKILL);
    ::close(watch);
    ASSERT_TRUE(seen) << "the export did not get that far";
    const auto exit = program->wait_exit(60s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, SIGKILL);
    EXPECT_TRUE(eventually([&] { return processes_mentioning(clip.string()).empty(); }, 10s))
        << "FFmpeg outlived the program";
    program.reset();
  }
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(studio->wait_report("frame", 60s, run));
  nothing_left();
}

TEST_F(Program_, SignInSurvivesARestart) {
  start_studio(Health::Ok);
  {
    start_program();
    const Json first = dashboard("loaded");
    EXPECT_TRUE(first["persisted"]["stored"].is_null());
    ASSERT_TRUE(studio->wait_report("events"));  // the page stored its session meanwhile
    const auto exit = close_from("dashboard");
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
  }
  program.reset();
  start_program();
  const auto second = studio->wait_report("loaded", 60s, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["persisted"]["stored"], "signed-in");
  const auto cookies = studio->dashboard_cookies();
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0], "");
  EXPECT_NE(cookies[1].find("vx_session=signed-in"), std::string::npos) << cookies[1];
}

}  // namespace
}  // namespace vx::e2e
