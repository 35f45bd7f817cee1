#pragma once
// What the end-to-end test flavour of the program adds; the shipped program's file adds
// nothing. Chosen by the build (flavour_shipped.cpp or flavour_e2e.cpp).
#include <optional>
#include <string_view>

#include "framework/app.hpp"

namespace vx::framework::flavour {

// Marks a start-up step or a dispatched call on standard output.
void trace(std::string_view step, std::string_view detail = {});
// A script for the top frame of every page, run at document start after the page API.
std::string_view extra_page_script();
// Whether the pages' console messages go to standard output.
bool console_to_stdout();
// A component of test commands.
std::optional<Plugin> extra_plugin();

}  // namespace vx::framework::flavour
