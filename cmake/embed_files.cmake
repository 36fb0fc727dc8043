# Writes a C++ source holding files as byte arrays: cmake -DOUTPUT=... -DFILES="a;b" -P this.
# Run at build time, so an edited page is in the next build without configuring again.
set(arrays "")
set(entries "")
set(n 0)
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
    bytes "${bytes}")
  string(APPEND arrays "const unsigned char file${n}[] = {\n${bytes}0};\n")
  string(APPEND entries
    "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(file${n}), ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from the station page's files; edit those instead.
#include \"fleet/station_assets.hpp\"

namespace qvo::fleet {
namespace {
${arrays}const StationAsset assets[] = {
${entries}};
}  // namespace

std::span<const StationAsset> stationAssets() {
  return assets;
}

}  // namespace qvo::fleet
")
# Unchanged content keeps its time stamp, so nothing recompiles for nothing.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
