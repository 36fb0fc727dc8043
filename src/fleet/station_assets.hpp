#pragma once
// The station page's files, embedded into the binary when it is built (cmake/embed_files.cmake):
// the page needs nothing from anywhere else.
#include <span>
#include <string_view>

namespace qvo::fleet {

struct StationAsset {
  std::string_view name;  // "index.html", "station.css", "station.js"
  std::string_view body;
};

std::span<const StationAsset> stationAssets();

}  // namespace qvo::fleet
