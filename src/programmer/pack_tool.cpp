/*
 * Turns a command line into a package file. The parser fills a recipe and a few switches, stopping
 * at the first error, and the main function then reads the image, fills in the defaults that
 * depend on it or on the clock, builds the package and writes it. One error text is carried
 * through these steps, and the output path is touched only while that text is still empty.
 */
#include "programmer/pack_tool.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>

#include "common/version.hpp"
#include "platform/regular_file.hpp"
#include "programmer/sign.hpp"

namespace qvo::pkqvo {

namespace {

constexpr const char* kUsage =
    "Usage: pkqvo_pack [options] IMAGE OUTPUT\n"
    "Makes a pkqvo package of IMAGE and writes it to OUTPUT.\n"
    "  --type T            BOOT (default), PROGBOARD, RAMBOOT, APP, KEY, EXTENSION, SE,\n"
    "                      BOOT_PROG, or a code 0-255\n"
    "  --chip NAME         target chip by name (default EFR32MG24A010F1024IM40)\n"
    "  --chip-code N       raw chip code 0-255 (0: legacy code in --family-code)\n"
    "  --family-code N     raw family code 0-255\n"
    "  --base-addr N       load address (default 0)\n"
    "  --version-app N     image version (default 0)\n"
    "  --se-version N      minimum secure-engine version (default 0)\n"
    "  --timestamp N       Unix time of packing (default now)\n"
    "  --name TEXT         source file name to record (default IMAGE's base name)\n"
    "  --product-id HEX    16-byte product identifier, 32 hex digits\n"
    "  --aes-key HEX       encrypt with this 32-byte key (64 hex digits); needs --aes-iv\n"
    "  --aes-iv HEX        initial counter block, 32 hex digits\n"
    "  --lz4               compress the image into one LZ4 block\n"
    "  --no-envelope       write the inner package only\n"
    "  --force             replace OUTPUT when it is a regular file\n"
    "  --list-chips        print the names --chip takes, one per line, and exit\n"
    "  --version           print the version and exit\n"
    "  --                  end of the options: IMAGE and OUTPUT follow\n"
    "Numbers are decimal or 0x-prefixed hex. With --type KEY, IMAGE holds the 16-byte\n"
    "encryption key followed by the 32-byte X and 32-byte Y of the signing key.\n";

// The names --chip takes, in the chip family table's order.
std::string chipNames() {
  std::string out;
  for (const auto& family : QVOProgSign::FAMILY_DICT_INT_TO_STR)
    for (const auto& chip : family.chip) out += std::string(chip.name) + "\n";
  return out;
}

// Reads a whole number no greater than max. Requiring a digit first rejects the signs and leading
// spaces that strtoull accepts, and the end pointer rejects trailing text: "0x1F" gives 31, "12k"
// gives nothing.
std::optional<uint64_t> parseNumber(const std::string& text, uint64_t max) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  // strtoull never clears errno, so an old value would look like an overflow here.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return std::nullopt;
  return v;
}

// Takes exactly 2 * N digits, with no prefix or separators.
template <size_t N>
std::optional<std::array<uint8_t, N>> parseHex(const std::string& text) {
  if (text.size() != 2 * N) return std::nullopt;
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N; ++i) {
    const auto byte = text.substr(2 * i, 2);
    // Both characters are checked first because stoul would accept "+1" and throw on "zz".
    if (!std::isxdigit(static_cast<unsigned char>(byte[0])) ||
        !std::isxdigit(static_cast<unsigned char>(byte[1])))
      return std::nullopt;
    out[i] = static_cast<uint8_t>(std::stoul(byte, nullptr, 16));
  }
  return out;
}

std::optional<uint8_t> parseType(const std::string& text) {
  static const std::map<std::string, uint8_t> names = {
      {"BOOT", F::PKQVO_TYPE_BOOTLOADER}, {"PROGBOARD", F::PKQVO_TYPE_PROGBOARD},
      {"RAMBOOT", F::PKQVO_TYPE_RAMBOOT}, {"APP", F::PKQVO_TYPE_APP},
      {"KEY", F::PKQVO_TYPE_KEY},         {"EXTENSION", F::PKQVO_TYPE_EXTENSION},
      {"SE", F::PKQVO_TYPE_SE},           {"BOOT_PROG", F::PKQVO_TYPE_BOOT_PROGBOARD}};
  std::string upper;
  for (char c : text)
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // Names are matched in any letter case and come before numbers, so "app" and "APP" are the same
  // type.
  if (auto it = names.find(upper); it != names.end()) return it->second;
  if (auto code = parseNumber(text, 255)) return static_cast<uint8_t>(*code);
  return std::nullopt;
}

// The key and the IV may arrive in either order, so they wait here until parsing ends and the pair
// can be checked.
struct AesParts {
  std::optional<AesKey> key;
  std::optional<AesIv> iv;
};

// Applies one option that takes a value; returns an error text or "".
std::string applyValueOption(const std::string& name, const std::string& value, PackOptions& o,
                             AesParts& aes) {
  auto& s = o.recipe;
  // Stores the value in a recipe field after the range check. The cast narrows silently, so max
  // must fit the field's type. With --chip-code 256 the result is the error "--chip-code: not a
  // number from 0 to 255: 256".
  auto number = [&](uint64_t max, auto& field) -> std::string {
    const auto v = parseNumber(value, max);
    if (!v) return name + ": not a number from 0 to " + std::to_string(max) + ": " + value;
    field = static_cast<std::remove_reference_t<decltype(field)>>(*v);
    return "";
  };
  if (name == "--type") {
    const auto t = parseType(value);
    if (!t) return "--type: unknown package type: " + value;
    s.type = *t;
    return "";
  }
  // Sets both codes at once. A later --chip-code or --family-code replaces its half, because
  // options apply in command-line order and the last one wins.
  if (name == "--chip") {
    const auto [family, chip] = QVOProgSign::_get_chip_family_str_to_int(value);
    if (!family)
      return "--chip: unknown chip name: " + value + " (pkqvo_pack --list-chips lists them)";
    s.family = static_cast<uint8_t>(*family);
    s.chip = static_cast<uint8_t>(*chip);
    return "";
  }
  if (name == "--chip-code") return number(255, s.chip);
  if (name == "--family-code") return number(255, s.family);
  if (name == "--base-addr") return number(UINT32_MAX, s.base_addr);
  if (name == "--version-app") return number(UINT32_MAX, s.version_app);
  if (name == "--se-version") return number(UINT32_MAX, s.se_version);
  if (name == "--timestamp") {
    // Main looks at this flag and not at the value, so an explicit --timestamp 0 is kept instead
    // of being replaced by the current time.
    o.timestamp_given = true;
    return number(UINT64_MAX, s.timestamp);
  }
  if (name == "--name") {
    // Lets an empty --name stand instead of falling back to the image's base name.
    o.name_given = true;
    s.filename = value;
    return "";
  }
  if (name == "--product-id") {
    const auto id = parseHex<16>(value);
    if (!id) return "--product-id: needs 32 hex digits";
    s.product_id = *id;
    return "";
  }
  if (name == "--aes-key") {
    aes.key = parseHex<32>(value);
    return aes.key ? "" : "--aes-key: needs 64 hex digits";
  }
  if (name == "--aes-iv") {
    aes.iv = parseHex<16>(value);
    return aes.iv ? "" : "--aes-iv: needs 32 hex digits";
  }
  return "unknown option: " + name;
}

// Sets the option's switch; false when `arg` is not a flag.
bool isFlag(const std::string& arg, PackOptions& o) {
  if (arg == "--lz4")
    o.recipe.compress = true;
  else if (arg == "--no-envelope")
    o.recipe.envelope = false;
  else if (arg == "--force")
    o.force = true;
  else if (arg == "-h" || arg == "--help")
    o.help = true;
  else if (arg == "--version")
    o.version = true;
  else if (arg == "--list-chips")
    o.list_chips = true;
  else
    return false;
  return true;
}

}  // namespace

// Sorts the arguments into flags, options with a value, and positional paths. The paths and the
// AES profile are stored only after the final checks, so they are unset when an error or an
// information switch ends parsing early.
PackParse parsePackArguments(const std::vector<std::string>& args) {
  PackParse p;
  AesParts aes;
  std::vector<std::string> positional;
  bool options_ended = false;
  // The first error ends the loop, so later arguments have no effect, not even --help.
  for (size_t i = 0; i < args.size() && p.error.empty(); ++i) {
    const auto& arg = args[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    // Flags are tried first because they take no value; anything else that starts with two dashes
    // consumes the next argument.
    if (!options_ended && isFlag(arg, p.options)) continue;
    // A single dash does not make an option: apart from -h, "-x.bin" is taken as a path. After
    // "--" even "--lz4" is one.
    if (options_ended || arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    if (i + 1 >= args.size()) {
      p.error = arg + ": needs a value";
      break;
    }
    // The value is taken as it stands, even if it looks like an option: "--name --lz4" records the
    // name "--lz4" and does not turn on compression.
    p.error = applyValueOption(arg, args[++i], p.options, aes);
  }
  // The information switches need no paths, so they skip the checks below.
  if (!p.error.empty() || p.options.help || p.options.version || p.options.list_chips) return p;
  if (aes.key.has_value() != aes.iv.has_value())
    p.error = "--aes-key and --aes-iv go together";
  else if (positional.size() != 2)
    p.error = "expected IMAGE and OUTPUT";
  if (!p.error.empty()) return p;
  // The pairing check above guarantees that the IV is present whenever the key is.
  if (aes.key) p.options.recipe.aes = AesProfile{*aes.key, *aes.iv};
  p.options.image_path = positional[0];
  p.options.output_path = positional[1];
  return p;
}

namespace {

// The image as `update` reads one: a regular file (a FIFO would hang the read, /dev/zero never
// end it) shorter than the largest image a package may hold, checked before reading.
std::optional<Bytes> readImage(const std::string& path, std::string& error) {
  // The limit is exclusive, hence the minus one; checkSpec in the builder refuses an image of
  // exactly the maximum size.
  RegularFileRead file = readRegularFile(path, F::PKQVO_MAX_IMAGE_SIZE - 1);
  if (!file.data) error = path + ": " + file.cause;
  // A member of a local object is not moved implicitly, so without std::move the whole image would
  // be copied.
  return std::move(file.data);
}

// With --force only a regular file is replaced, and only once the new one is complete.
std::string writeOutput(const std::string& path, const Bytes& data, bool force) {
  const FileWrite w = writeWholeFile(path, data, force, true);
  switch (w.result) {
    case FileWrite::Result::Written:
      return "";
    case FileWrite::Result::Exists:
      return path + " exists; use --force to overwrite";
    case FileWrite::Result::NotRegular:
      return path + " is not a regular file; only a regular file is overwritten";
    case FileWrite::Result::Failed:
      // Falls to the return below, which adds the system's cause.
      break;
  }
  return "cannot write " + path + ": " + w.cause;
}

// For a KEY package the file holds the three keys; the package body wants them in its layout.
std::optional<Bytes> packageInput(const Bytes& file, const PackageRecipe& recipe,
                                  std::string& error) {
  // Other package types pack the file's bytes unchanged.
  if (recipe.type != F::PKQVO_TYPE_KEY) return file;
  // 16 + 32 + 32 = 80 bytes, with the parts at offsets 0, 16 and 48. The layout returned from here
  // is longer: the builder expects 88 bytes for a KEY image.
  if (file.size() != 80) {
    error = "a KEY input holds 80 bytes (16-byte key, 32-byte X, 32-byte Y), not " +
            std::to_string(file.size());
    return std::nullopt;
  }
  KeyPackageBody k;
  std::copy_n(file.begin(), 16, k.encryption_key.begin());
  std::copy_n(file.begin() + 16, 32, k.signing_key_x.begin());
  std::copy_n(file.begin() + 48, 32, k.signing_key_y.begin());
  const auto layout = writeKeyPackageBody(k);
  return Bytes(layout.begin(), layout.end());
}

}  // namespace

int pkqvoPackMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto parsed = parsePackArguments(args);
  // The information switches are tested before the error, so "--help --type bad" still prints the
  // usage and returns 0.
  if (parsed.options.help) {
    out << kUsage;
    return 0;
  }
  if (parsed.options.version) {
    out << "pkqvo_pack " << kVersionText << "\n";
    return 0;
  }
  if (parsed.options.list_chips) {
    out << chipNames();
    return 0;
  }
  // Only a bad command line prints the usage again; later failures print their message alone and
  // return 1.
  if (!parsed.error.empty()) {
    err << "pkqvo_pack: " << parsed.error << "\n" << kUsage;
    return 2;
  }
  auto& o = parsed.options;
  std::string error;
  const auto file = readImage(o.image_path, error);
  if (!o.timestamp_given) o.recipe.timestamp = static_cast<uint64_t>(std::time(nullptr));
  if (!o.name_given) o.recipe.filename = std::filesystem::path(o.image_path).filename().string();
  std::optional<Bytes> input;
  // A failed read leaves its text in error and skips both this block and the build, so the report
  // at the end shows the first failure.
  if (file) {
    // Taken from the file as read. Without it the builder would hash its own input, which for a
    // KEY package is the converted layout and not the user's file.
    o.recipe.file_md5 = md5(*file);
    input = packageInput(*file, o.recipe, error);
  }
  BuildResult built;
  if (input) {
    built = buildPackage(*input, o.recipe);
    error = built.error;
  }
  // The write comes last, so a refused image leaves an existing output as it was.
  if (error.empty()) error = writeOutput(o.output_path, built.data, o.force);
  if (!error.empty()) {
    err << "pkqvo_pack: " << error << "\n";
    return 1;
  }
  out << "Wrote " << o.output_path << " (" << built.data.size() << " bytes)\n";
  return 0;
}

}  // namespace qvo::pkqvo
