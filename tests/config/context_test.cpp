/*
 * Builds the application context from the compiled assets, four short page-script texts and the
 * command names. It then checks the identity, the single main window, packaging, security and
 * grants, global scripts, assets and icon. build_app_context_with injects a fault: a bad
 * development address must fail the build with a report on stderr, while running out of memory
 * during the build must abort the process. Outside the build, allocation failure must still throw
 * as usual.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <new>
#include <thread>

#include "app/command_table.hpp"
#include "build_settings.hpp"
#include "config/app_context.hpp"

namespace vx::config {
namespace {

constexpr std::string_view core_text = "/* core */", dialog_text = "/* dialog */",
                           shell_text = "/* shell */", updater_text = "/* updater */";
// The texts are indexed in the order core, dialog, shell, updater, which the global-scripts test
// relies on.
constexpr PageScriptTexts page_scripts{core_text, dialog_text, shell_text, updater_text};

// A failed build records a test failure, and the caller gets a default-constructed context so its
// own checks fail instead of dereferencing nothing.
AppContext context() {
  auto ctx = build_app_context(compiled_assets(), page_scripts, command_names());
  EXPECT_TRUE(ctx);
  return ctx ? std::move(*ctx) : AppContext{};
}

TEST(AppContext, IdentityAndPackage) {
  const AppContext ctx = context();
  EXPECT_EQ(ctx.config.product_name, "Vexa Studio");
  EXPECT_EQ(ctx.config.version, "0.1.0");
  EXPECT_EQ(ctx.config.identifier, "com.vexa.studio");
  EXPECT_EQ(ctx.package_info.name, "Vexa Studio");
  // The version is 0.1.0 with empty pre-release and build parts.
  EXPECT_EQ(ctx.package_info.version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_TRUE(ctx.package_info.version.pre.empty() && ctx.package_info.version.build.empty());
  EXPECT_EQ(ctx.package_info.authors, "");
  EXPECT_EQ(ctx.package_info.description, "VX Studio desktop shell");
  EXPECT_EQ(ctx.package_info.package_name, "vx-studio-desktop");
}

TEST(AppContext, OneWindowMainOnTheBootPage) {
  const AppContext ctx = context();
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig* main = ctx.config.window("main");
  // window() returns a pointer into the windows vector, not a copy, and nullptr for an unknown
  // label.
  ASSERT_EQ(main, &ctx.config.windows[0]);
  EXPECT_EQ(ctx.config.window("other"), nullptr);
  EXPECT_EQ(*main, main_window_config());
  EXPECT_EQ(main->title, *ctx.config.product_name);
  EXPECT_EQ(main->url.app_path, "index.html");
  EXPECT_FALSE(main->url.is_external());
  EXPECT_FALSE(main->center);
  EXPECT_FALSE(main->maxWidth || main->maxHeight);
}

TEST(AppContext, PackagingAndDevelopmentSettings) {
  const AppContext ctx = context();
  const AppConfiguration& c = ctx.config;
  ASSERT_TRUE(c.dev_address);
  // The href keeps the "/dashboard" path, and the port is parsed to 3003.
  EXPECT_EQ(c.dev_address->href(), "http://localhost:3003/dashboard");
  EXPECT_EQ(c.dev_address->port, 3003);
  EXPECT_EQ(c.frontend_folder, "../shell");
  EXPECT_EQ(c.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  EXPECT_EQ(c.external_binaries, std::vector<std::string>{"binaries/ffmpeg"});
  EXPECT_FALSE(c.webview_runtime.fixed_runtime_folder);
  EXPECT_TRUE(c.global_script_api);
}

TEST(AppContext, SecuritySettingsAndAuthority) {
  const AppContext ctx = context();
  const SecuritySettings& s = ctx.config.security;
  ASSERT_TRUE(s.csp && s.dev_csp);
  EXPECT_EQ(*s.csp, shipped_csp(build::hosted_origin));
  EXPECT_EQ(*s.dev_csp, development_csp());
  EXPECT_EQ(s.capabilities, std::vector<std::string>{"default"});
  EXPECT_EQ(s.page_pattern, "brownfield");
  EXPECT_TRUE(asset_scope_allows(s.asset_scope, "/home/someone/media/clip.mp4"));
  // The real grants, not the empty authority that refuses everything.
  EXPECT_TRUE(ctx.authority.resolve(Caller{app_origin, "main", "main"}, "project_load"));
  EXPECT_FALSE(AccessAuthority{}.resolve(Caller{app_origin, "main", "main"}, "project_load"));
}

TEST(AppContext, GlobalScriptsInOrderAndNotCopied) {
  const AppContext ctx = context();
  ASSERT_TRUE(ctx.global_scripts);
  const auto& scripts = ctx.global_scripts->scripts;
  const std::string_view names[] = {"core", "dialog", "shell", "updater"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(scripts[i].name, names[i]);
    // Equal data pointers show that the scripts view the caller's texts rather than copies, so
    // those texts must outlive the context.
    EXPECT_EQ(scripts[i].text.data(), page_scripts[i].data());
    EXPECT_EQ(scripts[i].text.size(), page_scripts[i].size());
  }
}

TEST(AppContext, TheAssetsAndIconAreHandedOver) {
  const AppContext ctx = context();
  ASSERT_EQ(ctx.assets.assets().size(), 2u);
  EXPECT_TRUE(ctx.assets.find("/index.html") && ctx.assets.find("/boot.js"));
  ASSERT_TRUE(ctx.default_window_icon);
  // 4096 = 32 × 32 × 4 bytes of RGBA.
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 4096u);
  // Both point at the same pixel data, so the icon is shared, not copied.
  EXPECT_EQ(ctx.default_window_icon->rgba.data(), default_window_icon().rgba.data());
}

TEST(AppContext, ABrokenValueIsFatalOnTheThreadWithItsReport) {
  ::testing::internal::CaptureStderr();
  const auto here = std::source_location::current();
  // The report must use the source location passed in, formatted as "thread 'context_thread'
  // failed at file:line:column:" followed by the message on its own line.
  auto ctx = build_app_context_with(compiled_assets(), page_scripts, command_names(),
                                    ContextFault::BadDevAddress, here);
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ctx);
  EXPECT_EQ(report, "thread 'context_thread' failed at " + std::string(here.file_name()) + ":" +
                        std::to_string(here.line()) + ":" + std::to_string(here.column()) +
                        ":\nthe development address does not parse: invalid port number\n");
}

// The injected fault requests 1 << 62 bytes, the same size the next test reserves. The process
// must die by SIGABRT with exactly this one-line message, instead of returning a failed context.
TEST(AppContextDeathTest, OutOfMemoryWhileBuildingEndsTheProcessAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator prints its own report for such requests, so the expected stderr
  // would not match.
  GTEST_SKIP() << "the sanitizer's allocator reports oversized requests itself";
#else
  // Killed by the abort, not ended through the start-up failure path with its status.
  EXPECT_EXIT(
      {
        auto ctx = build_app_context_with(compiled_assets(), page_scripts, command_names(),
                                          ContextFault::OutOfMemory,
                                          std::source_location::current());
        // Not reached; were it reached, the death test fails.
        std::fputs(ctx ? "built\n" : "no context\n", stderr);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "^memory allocation of 4611686018427387904 bytes failed\n$");
#endif
}

TEST(AppContext, OutsideTheBuildAllocationFailsAsUsual) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator reports oversized requests itself";
#else
  (void)context();
  std::vector<char> huge;
  // This throws on a thread that has already built a context, which shows the abort-on-failure
  // behaviour is confined to the build itself.
  EXPECT_THROW(huge.reserve(std::size_t{1} << 62), std::bad_alloc);
  // Nor does a build on another thread change this thread's behaviour.
  std::thread other([] { (void)build_app_context(compiled_assets(), page_scripts, command_names()); });
  other.join();
  EXPECT_THROW(huge.reserve(std::size_t{1} << 62), std::bad_alloc);
#endif
}

}  // namespace
}  // namespace vx::config
