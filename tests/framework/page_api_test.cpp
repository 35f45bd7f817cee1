#include "framework/page_api.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/origins.hpp"
#include "framework/bridge.hpp"

namespace vx::framework {
namespace {

// The page reaches the bridge and the local-file protocol at the addresses the program serves.
TEST(PageScripts, CoreScriptCarriesTheProgramsOriginsAndSchemes) {
  const std::string core(page_script_texts()[0]);
  EXPECT_NE(core.find("const BRIDGE_ORIGIN = \"" + std::string(config::bridge_origin) + "\";"),
            std::string::npos);
  EXPECT_NE(core.find("const ASSET_SCHEME = \"" + std::string(config::asset_scheme) + "\";"),
            std::string::npos);
  EXPECT_NE(core.find("const SCHEME_HOST = \"" + std::string(config::scheme_host) + "\";"),
            std::string::npos);
  EXPECT_NE(core.find("const SEAL = \"" + bridge_seal() + "\";"), std::string::npos);
  EXPECT_NE(core.find("const SEAL_HEADER = \"" + std::string(seal_header) + "\";"),
            std::string::npos);
  for (const char* placeholder : {"bridge_origin@", "bridge_seal@", "bridge_seal_header@"})
    EXPECT_EQ(core.find('@' + std::string(placeholder)), std::string::npos) << placeholder;
  EXPECT_EQ(page::core_js.find("://localhost"), std::string_view::npos)
      << "an origin written by hand";
  EXPECT_EQ(page_script_texts()[0].data(), page_script_texts()[0].data()) << "filled once";
}

}  // namespace
}  // namespace vx::framework
