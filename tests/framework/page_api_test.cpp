#include "framework/page_api.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/origins.hpp"
#include "framework/bridge.hpp"

namespace vx::framework {
namespace {

// A script's placeholder, "@…@", filled in from the program.
bool holds_placeholder(std::string_view text) {
  for (const char* name : {"bridge_origin", "bridge_seal", "bridge_seal_header", "bridge_channel",
                           "asset_scheme", "scheme_host"})
    if (text.find('@' + std::string(name) + '@') != std::string_view::npos) return true;
  return false;
}

// The page reaches the command transport and the local-file protocol at the addresses the
// program serves.
TEST(PageScripts, CoreScriptCarriesTheProgramsSchemesAndTheTransportsChannel) {
  const std::string core(page_script_texts()[0]);
  EXPECT_NE(core.find("const ASSET_SCHEME = \"" + std::string(config::asset_scheme) + "\";"),
            std::string::npos);
  EXPECT_NE(core.find("const SCHEME_HOST = \"" + std::string(config::scheme_host) + "\";"),
            std::string::npos);
  EXPECT_NE(core.find("const CHANNEL = \"" + std::string(bridge_channel) + "\";"),
            std::string::npos);
  EXPECT_FALSE(holds_placeholder(core));
  EXPECT_EQ(page::core_js.find("://localhost"), std::string_view::npos)
      << "an origin written by hand";
  EXPECT_EQ(page_script_texts()[0].data(), page_script_texts()[0].data()) << "filled once";
}

// The seal is in the transport's own world only: no script that runs in the page's world
// holds it, nor reaches the bridge itself.
TEST(PageScripts, OnlyTheTransportHoldsTheSealAndPostsToTheBridge) {
  const std::string_view transport = bridge_world_script();
  EXPECT_NE(transport.find("const SEAL = \"" + bridge_seal() + "\";"), std::string_view::npos);
  EXPECT_NE(transport.find("const SEAL_HEADER = \"" + std::string(seal_header) + "\";"),
            std::string_view::npos);
  EXPECT_NE(transport.find("const BRIDGE_ORIGIN = \"" + std::string(config::bridge_origin) + "\";"),
            std::string_view::npos);
  EXPECT_NE(transport.find("const CHANNEL = \"" + std::string(bridge_channel) + "\";"),
            std::string_view::npos);
  EXPECT_FALSE(holds_placeholder(transport));
  for (std::string_view page_world : page_script_texts()) {
    EXPECT_EQ(page_world.find(bridge_seal()), std::string_view::npos);
    EXPECT_EQ(page_world.find(config::bridge_origin), std::string_view::npos);
  }
}

}  // namespace
}  // namespace vx::framework
