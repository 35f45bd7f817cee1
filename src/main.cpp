/*
 * Starts the program through vx::program_main; main returns 0 if that returns.
 */
#include "lib/startup.hpp"

int main() { vx::program_main(); }
