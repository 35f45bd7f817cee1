#pragma once
// What the end-to-end test flavour of the program adds; the shipped program's file adds
// nothing. Chosen by the build (flavour_shipped.cpp or flavour_e2e.cpp).
#include <optional>
#include <string_view>

#include "config/policy/security.hpp"
#include "framework/application.hpp"

namespace vx::framework::flavour {

// Marks a start-up step or a dispatched call on standard output.
void trace(std::string_view step, std::string_view detail = {});
// A script for the top frame of every page, run at document start after the page API.
std::string_view extra_page_script();
// Whether the pages' console messages go to standard output.
bool console_to_stdout();
// A component of test commands.
std::optional<Plugin> extra_plugin();
// Whether a call of the test component passes without a grant: only the test build's own
// pages (the application's origin and the hosted one, exactly) may use it.
bool admits_test_command(std::string_view origin, std::string_view command);
// The local-file scope a test narrows the protocol to; absent: the configured one.
std::optional<config::AssetScope> asset_scope_override();
// True when the test build takes an address meant for the desktop's default handler: it
// records it instead, since a person would have to see the browser open.
bool intercept_launch(std::string_view uri);

}  // namespace vx::framework::flavour
