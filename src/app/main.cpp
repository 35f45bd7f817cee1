/*
 * Entry point: control passes straight to program_main, which never returns.
 */
#include "app/startup.hpp"

int main() { vx::program_main(); }
