#pragma once
// Documents generated from the command line's option tables at build time (qvo_docgen).
#include <string>

namespace qvo::docs {

// The manual page qvo_zigbee(1), in man(7) roff.
std::string manPage();
// Completion scripts: bash (a `complete -F` function) and zsh (a #compdef file).
std::string bashCompletion();
std::string zshCompletion();

}  // namespace qvo::docs
