#pragma once
// The pkqvo_pack command: makes a package file from an image file.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "programmer/package_builder.hpp"

namespace qvo::pkqvo {

struct PackOptions {
  std::string image_path;
  std::string output_path;
  PackageRecipe recipe;
  bool force = false;
  bool help = false;
  bool version = false;
  bool list_chips = false;
  bool timestamp_given = false;
  bool name_given = false;
};

struct PackParse {
  PackOptions options;
  std::string error;  // empty when the command line is valid
};

PackParse parsePackArguments(const std::vector<std::string>& args);

// Exit status: 0 written, 1 refused or failed, 2 bad command line.
int pkqvoPackMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qvo::pkqvo
