/*
 * Tests how commands from the page are dispatched through the shared command table. Each test
 * builds a Call from a name, a Payload and a reply channel, and hands it to dispatch_command with
 * the app, runtime and states that a Harness injects over a temporary folder. It then reads the
 * answer from a PendingReply. The checks cover which names are found, how arguments bind and what
 * text a failing parameter gives, when synchronous and asynchronous bodies reply, and that a call
 * is answered exactly once even when the runtime refuses it or a body throws.
 */
#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "enhance/enhance.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace vx {
namespace {

using test::Harness;
using test::PendingReply;
using test::TempDir;

// Lets each payload in the cases below be written as its JSON text.
json::Value J(const char* text) { return json::Value::parse(text); }

// dir is declared before h, so the temporary folder exists before the harness is built on its path
// and is removed only after the harness is gone.
class Dispatch : public ::testing::Test {
 protected:
  TempDir dir;
  Harness h{dir.path()};
};

TEST(CommandTable, HoldsTheTwentySixCommandsOnceEachWithConsistentParameters) {
  const std::set<std::string_view> expected = {
      "project_load", "project_save", "library_read", "library_write", "library_delete",
      "save_recording", "paths_exist", "secure_get", "secure_set", "secure_delete",
      "pick_media", "update_check", "update_install", "enhance_local", "probe_media",
      "make_proxy", "cancel_proxy", "proxy_key", "proxy_lookup", "proxy_remove",
      "proxy_storage", "proxy_clear_all", "split_audio", "export_render", "cancel_export",
      "pick_export_path"};
  std::set<std::string_view> names;
  // A false second from insert catches a name listed twice, and the set comparison below catches
  // names that are missing or extra.
  for (const auto& c : command_table()) {
    EXPECT_TRUE(c.well_formed) << c.name;
    EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
  }
  EXPECT_EQ(names, expected);
}

TEST_F(Dispatch, NamesOutsideTheTableAreNotFoundAsSent) {
  // Names that differ by case, by a trailing space, by truncation, by framework-style punctuation,
  // by non-ASCII bytes in place of a letter, or that are empty must all miss.
  for (const char* name : {"nope", "Project_load", "project_load ", "project_", "plugin:event|listen",
                           "pr\xc3\xb6ject_load", ""}) {
    PendingReply pending;
    Call call{name, Payload{J("{}")}, pending.channel()};
    // On a miss dispatch_command returns false and leaves the moved-in call unanswered, with its
    // name untouched, so the caller can still answer it.
    EXPECT_FALSE(dispatch_command(command_table(), std::move(call), h.injected()));
    // Left unanswered and still whole: the framework answers it with the not-found text.
    EXPECT_FALSE(pending.done()) << name;
    EXPECT_EQ(call.name, name);
    call.reply.error(command_not_found(call.name));
  }
  // The not-found text keeps the name verbatim, so the trailing space shows up as two spaces
  // before "not found".
  EXPECT_EQ(command_not_found("project_load "), "Command project_load  not found");
}

// One binding case: the command, its arguments as JSON text and the exact error expected.
struct BindCase {
  const char* command;
  const char* args;
  const char* error;
};

TEST_F(Dispatch, BindsInTableOrderAndNamesTheFirstFailingParameter) {
  // The secure_set rows show the order: with {} the error names key, and once key is present it
  // names value. Arguments that are not an object, such as an array or null, count as missing the
  // first key. The numeric rows show that 720.5 and -1 are refused as u32, and that 300 is refused
  // as u8.
  const BindCase cases[] = {
      {"secure_set", "{}", "invalid args `key` for command `secure_set`: command secure_set missing required key key"},
      {"secure_set", R"({"key":"k"})", "invalid args `value` for command `secure_set`: command secure_set missing required key value"},
      {"secure_set", "[1,2]", "invalid args `key` for command `secure_set`: command secure_set missing required key key"},
      {"secure_set", "null", "invalid args `key` for command `secure_set`: command secure_set missing required key key"},
      {"library_write", R"({"key":null,"json":"{}"})", "invalid args `key` for command `library_write`: invalid type: null, expected a string"},
      {"make_proxy", R"({"key":1,"path":"p","totalSec":1,"height":720.5})", "invalid args `key` for command `make_proxy`: invalid type: integer `1`, expected a string"},
      {"make_proxy", R"({"key":"k","path":"p","totalSec":1,"height":720.5})", "invalid args `height` for command `make_proxy`: invalid type: floating point `720.5`, expected u32"},
      {"make_proxy", R"({"key":"k","path":"p","totalSec":1,"height":-1})", "invalid args `height` for command `make_proxy`: invalid value: integer `-1`, expected u32"},
      {"make_proxy", R"({"key":"k","path":"p","totalSec":"1","height":720})", R"(invalid args `totalSec` for command `make_proxy`: invalid type: string "1", expected f64)"},
      {"save_recording", R"({"bytes":[1,300],"ext":"wav"})", "invalid args `bytes` for command `save_recording`: invalid value: integer `300`, expected u8"},
      {"paths_exist", R"({"paths":"a"})", R"(invalid args `paths` for command `paths_exist`: invalid type: string "a", expected a sequence)"},
      {"enhance_local", R"({"opts":[]})", "invalid args `inputPath` for command `enhance_local`: command enhance_local missing required key inputPath"},
      {"split_audio", R"({"key":"k","path":"p","streams":[[0,"aac","stereo"]]})", "invalid args `streams` for command `split_audio`: invalid length 3, expected struct AudioStreamInfo with 4 elements"},
      {"export_render", R"({"manifest":null})", "invalid args `manifest` for command `export_render`: invalid type: null, expected struct RenderManifest"},
  };
  for (const auto& c : cases) {
    auto a = h.call(c.command, J(c.args));
    ASSERT_TRUE(a) << c.command;
    EXPECT_FALSE(a->ok) << c.command << " " << c.args;
    EXPECT_EQ(a->body, c.error) << c.command << " " << c.args;
    // The same call as the bridge hands it over, read from its text.
    auto t = h.call_text(c.command, c.args);
    ASSERT_TRUE(t) << c.command;
    EXPECT_FALSE(t->ok) << c.command << " " << c.args;
    EXPECT_EQ(t->body, c.error) << "from the text: " << c.command << " " << c.args;
  }
}

TEST_F(Dispatch, ArgumentsReadFromTheirTextReachTheBodiesWhole) {
  // A recording of every byte value and a document with escapes, read straight from the text.
  std::string bytes = "[";
  // 1024 entries of i % 256, so every byte value from 0 to 255 appears four times, in order.
  for (int i = 0; i < 1024; ++i) bytes += (i ? "," : "") + std::to_string(i % 256);
  bytes += "]";
  auto saved = h.call_text("save_recording", R"({"ext":"wav","bytes":)" + bytes + "}");
  ASSERT_TRUE(saved && saved->ok) << (saved ? saved->body : "");
  // The answer body is a JSON string that holds the path of the written file.
  const std::string path = json::Value::parse(saved->body).get<std::string>();
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(written.size(), 1024u);
  for (std::size_t i = 0; i < written.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(written[i]), i % 256) << i;

  const std::string doc = R"({"a":"\"q\" \\ \u00e9 \ud83d\ude00","b":[1,2]})";
  // The document is written under "K" and read under "k", and the test expects the same text back.
  ASSERT_TRUE(h.call_text("library_write", json::dump(json::Out{{"key", "K"}, {"json", doc}}))->ok);
  auto back = h.call_text("library_read", R"({"key":"k"})");
  ASSERT_TRUE(back && back->ok);
  EXPECT_EQ(json::Value::parse(back->body).get<std::string>(), doc);
}

TEST_F(Dispatch, RawBytesFailAtTheFirstNamedParameter) {
  // A bytes payload cannot supply named keys, so binding fails at the first parameter the command
  // reads.
  auto a = h.call_bytes("save_recording", {1, 2, 3});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body,
            "invalid args `bytes` for command `save_recording`: command save_recording expected a "
            "value for key bytes but the IPC call used a bytes payload");
  // Commands with only injected parameters never look at the arguments.
  auto load = h.call_bytes("project_load", {1, 2, 3});
  ASSERT_TRUE(load);
  EXPECT_TRUE(load->ok) << load->body;
  EXPECT_EQ(load->body, "null");
}

TEST_F(Dispatch, ExtraKeysOrderAndInjectedNamesFromThePageChangeNothing) {
  // Unknown keys, including ones like app or procs, are ignored, and keys may come in any order.
  ASSERT_TRUE(h.call("library_write", J(R"({"json":"doc","key":"k","app":1,"procs":2,"proc":3,"x":[]})"))->ok);
  auto r = h.call("library_read", J(R"({"key":"k","app":"elsewhere"})"));
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->body, R"("doc")");
  // Only the fact that an answer comes is checked here, not its outcome.
  auto unrelated = h.call("proxy_clear_all", J(R"({"unrelated":true})"));
  ASSERT_TRUE(unrelated);
}

TEST_F(Dispatch, SynchronousCallsReplyBeforeReturningAndAsynchronousOnesAfter) {
  PendingReply sync;
  ASSERT_TRUE(dispatch_command(command_table(), Call{"project_load", Payload{J("{}")}, sync.channel()}, h.injected()));
  EXPECT_TRUE(sync.done());

  // The runtime is held busy so the task cannot have run when dispatch returns.
  // More than the runtime's threads: one per processor plus 512 blocking ones.
  const std::ptrdiff_t kBlockers =
      static_cast<std::ptrdiff_t>(std::max(1u, std::thread::hardware_concurrency())) + 520;
  std::mutex gate;
  std::latch finished(kBlockers);
  // Every blocker locks gate on entry, so holding it here keeps all the runtime's threads busy.
  std::unique_lock hold(gate);
  for (std::ptrdiff_t i = 0; i < kBlockers; ++i)
    h.runtime.spawn([&] {
      { std::lock_guard g(gate); }
      finished.count_down();
    });
  PendingReply async;
  ASSERT_TRUE(dispatch_command(command_table(), Call{"enhance_local", Payload{J("{}")}, async.channel()}, h.injected()));
  // enhance_local is asynchronous, so dispatch returns before its task has run and before any
  // reply.
  EXPECT_FALSE(async.done());
  // Releasing the gate lets the blockers finish, after which the queued task runs and fails
  // binding.
  hold.unlock();
  auto a = async.wait();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "invalid args `inputPath` for command `enhance_local`: command enhance_local missing required key inputPath");
  EXPECT_EQ(async.count(), 1);
  // The blockers capture gate and finished by reference, so the test waits for all of them before
  // those locals go away.
  finished.wait();
}

TEST_F(Dispatch, AnAsynchronousCallTheRuntimeRefusesIsStillAnsweredOnce) {
  // With the runtime shut down the spawn is refused, yet the command is still found, so dispatch
  // returns true.
  h.runtime.shutdown();
  PendingReply pending;
  EXPECT_TRUE(dispatch_command(command_table(), 
      Call{"enhance_local", Payload{J(R"({"inputPath":"a","opts":{}})")}, pending.channel()},
      h.injected()));
  auto a = pending.wait();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  // The refused task's dropped Reply answers for itself with this text, exactly once.
  EXPECT_EQ(a->body, "command ended without a reply");
  EXPECT_EQ(pending.count(), 1);
}

TEST_F(Dispatch, TheUnavailableDataFolderIsTheUnknownPathText) {
  // Two empty first arguments give an app whose data folder is unavailable. The Injected below
  // swaps in that app and keeps the harness's runtime and states.
  HeadlessApp nowhere("", "", dir.path());
  Injected inj{&nowhere, &h.runtime, &h.states};
  PendingReply pending;
  ASSERT_TRUE(dispatch_command(command_table(), Call{"project_load", Payload{J("{}")}, pending.channel()}, inj));
  auto a = pending.wait();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->body, "unknown path");
}

// A body that throws E: int throws a non-exception value, default-constructible types throw E(),
// and the rest carry a message shaped like a JSON library's, so the test can show that message
// never leaks.
template <class E>
Result<std::string> throws(const Injected&, const Payload&, std::string_view, std::span<const std::string_view>) {
  if constexpr (std::is_same_v<E, int>) throw 7;
  else if constexpr (std::is_default_constructible_v<E>) throw E();
  else throw E("[json.exception.type_error.302] type must be string, but is number");
}

TEST_F(Dispatch, ABodyThatThrowsAnswersInThisSystemsWordsNotTheLibrarys) {
  // Synchronous and asynchronous bodies alike: the exception's what() never reaches the page.
  const std::vector<CommandSpec> table = {
      {"oom_sync", Kind::Sync, {}, {}, throws<std::bad_alloc>, true},
      {"oom_async", Kind::Async, {}, {}, throws<std::bad_alloc>, true},
      {"runtime_sync", Kind::Sync, {}, {}, throws<std::runtime_error>, true},
      {"length_async", Kind::Async, {}, {}, throws<std::length_error>, true},
      {"int_sync", Kind::Sync, {}, {}, throws<int>, true},
  };
  // bad_alloc maps to "out of memory" and every other throw maps to "internal error", each
  // prefixed with the command name.
  const std::pair<const char*, const char*> want[] = {
      {"oom_sync", "oom_sync failed: out of memory"},
      {"oom_async", "oom_async failed: out of memory"},
      {"runtime_sync", "runtime_sync failed: internal error"},
      {"length_async", "length_async failed: internal error"},
      {"int_sync", "int_sync failed: internal error"},
  };
  for (const auto& [name, text] : want) {
    PendingReply pending;
    ASSERT_TRUE(dispatch_command(table, Call{name, Payload{J("{}")}, pending.channel()}, h.injected()));
    auto a = pending.wait();
    ASSERT_TRUE(a) << name;
    EXPECT_FALSE(a->ok) << name;
    EXPECT_EQ(a->body, text);
    EXPECT_EQ(pending.count(), 1) << name;
  }
}

// Returns its argument unchanged, so the answer shows exactly what the binder produced.
Result<std::optional<std::uint32_t>> optional_height(std::optional<std::uint32_t> height) {
  return height;
}

// The framework's commands may leave an argument out; one that is there is read as strictly as
// any other, from a parsed value or from its text.
TEST(Binder, AnOptionalArgumentMayBeLeftOutOrNullButNotWrong) {
  // A framework-lane row with the single parameter height. Its body is only checked for being well
  // formed before it is run.
  const CommandSpec row =
      command<&optional_height>("plugin:t|height", Kind::Sync, Lane::Framework, {"height"});
  ASSERT_TRUE(row.well_formed);
  struct Case {
    const char* what;
    Payload args;
    std::optional<std::string> body;  // none: refused
  };
  // An absent key, null, a non-object payload or raw bytes all bind to an empty optional and
  // answer "null". A fraction or a string is refused, whether it comes parsed or scanned from
  // text.
  const Case cases[] = {
      {"absent", Payload{J(R"({"other":1})")}, "null"},
      {"null", Payload{J(R"({"height":null})")}, "null"},
      {"not an object", Payload{J("[720]")}, "null"},
      {"raw bytes", Payload::binary("720"), "null"},
      {"given", Payload{J(R"({"height":720})")}, "720"},
      {"given as text", Payload{*json::Scanned::scan(R"({"height":480})")}, "480"},
      {"a fraction", Payload{J(R"({"height":720.5})")}, std::nullopt},
      {"a fraction as text", Payload{*json::Scanned::scan(R"({"height":7.5})")}, std::nullopt},
      {"a string", Payload{J(R"({"height":"720"})")}, std::nullopt},
  };
  // All-null injections work here because the body takes no injected parameters.
  const Injected none{nullptr, nullptr, nullptr};
  for (const Case& c : cases) {
    // The row is run directly with its own name and parameters, without going through dispatch.
    const auto r = row.run(none, c.args, row.name, row.params);
    if (c.body) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(*r, *c.body) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(r.error().starts_with("invalid args `height` for command `plugin:t|height`: "))
          << c.what << ": " << r.error();
    }
  }
}

TEST(Reply, AnswersExactlyOnceEvenWhenDroppedUnanswered) {
  PendingReply pending;
  {
    Reply r = pending.channel();
    // The moved-from r must not answer, and only moved answers on destruction, so the count is 1
    // and the answer is an error.
    Reply moved = std::move(r);
  }
  EXPECT_EQ(pending.count(), 1);
  EXPECT_FALSE(pending.wait()->ok);

  PendingReply twice;
  Reply r = twice.channel();
  r.ok("1");
  // After the first answer, later ok and error calls are ignored, so "1" stands.
  r.ok("2");
  r.error("3");
  EXPECT_EQ(twice.count(), 1);
  EXPECT_EQ(twice.wait()->body, "1");
}

}  // namespace
}  // namespace vx
