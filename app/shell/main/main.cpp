// torvane: the launcher. No options; its configuration is the settings in
// its data folder and the TORVANE_* environment variables.

#include "composition.hpp"

int main() { torvane::shell::run_launcher({}); }
