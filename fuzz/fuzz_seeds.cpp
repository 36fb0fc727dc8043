// Writes the seed corpus of every fuzz target, made by the builders: DIR/<target>/<seed>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "info_block.hpp"
#include "port/remote_protocol.hpp"
#include "programmer/package_builder.hpp"
#include "zigbee/ash_frame.hpp"
#include "zigbee/qvo_sapi.hpp"

namespace {

using namespace qvo;
using namespace qvo::pkqvo;

// Builds small, mostly valid inputs for seven fuzz targets and writes them as files, so that
// fuzzing starts from well-formed data. One function per target returns a list of Seed values,
// made with the project's own builders or from literal text. main() collects the lists first and
// then passes each to writeSeeds(), which uses the target's name as the folder and the seed's name
// as the file.
struct Seed {
  std::string name;
  Bytes data;
};

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes image(size_t n) {
  Bytes b(n);
  // A ramp that repeats every 37 bytes and rises by one every 512, which leaves repetition for the
  // compressed packages to use. Byte 36 is 108, byte 37 is 0 again, and byte 512 is 31 * 3 + 1 =
  // 94.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i % 37) * 3 + (i >> 9));
  return b;
}

// ---- Packages ----------------------------------------------------------------------------

Bytes keyLayout() {
  // A different fill for each field keeps the three apart when the seed is read as a hex dump.
  KeyPackageBody k;
  k.encryption_key.fill(0x21);
  k.signing_key_x.fill(0x43);
  k.signing_key_y.fill(0x65);
  const auto raw = writeKeyPackageBody(k);
  return Bytes(raw.begin(), raw.end());
}

// One package variant: setup changes a recipe that already has its timestamp and filename, and
// input is the body to be packed, which for the key package is a serialized key layout instead of
// an image.
struct PackageSeed {
  const char* name;
  Bytes input;
  std::function<void(PackageRecipe&)> setup;
};

std::vector<Seed> packageSeeds() {
  AesProfile aes;
  aes.key.fill(0x17);
  aes.iv.fill(0xFF);  // the counter wraps at once
  // Two of the setups hold aes by reference, so they must be called while this function is still
  // running, as the loop below does.
  const PackageSeed kinds[] = {
      {"plain", image(200), [](PackageRecipe&) {}},
      {"inner_only", image(100), [](PackageRecipe& s) { s.envelope = false; }},
      {"encrypted", image(300), [&](PackageRecipe& s) { s.aes = aes; }},
      {"compressed", image(2000), [](PackageRecipe& s) { s.compress = true; }},
      {"both", image(1500), [&](PackageRecipe& s) { s.compress = true, s.aes = aes; }},
      {"key", keyLayout(), [](PackageRecipe& s) { s.type = PkqvoFormat::PKQVO_TYPE_KEY; }},
      {"legacy", image(64), [](PackageRecipe& s) { s.chip = 0, s.family = 3; }},
      {"sections", image(48),
       [](PackageRecipe& s) {
         s.extra_sections = {{9, {1, 2, 3}}, {0, {'x', 'y'}}, {4, {1}}};
       }},
  };
  std::vector<Seed> seeds;
  for (const auto& kind : kinds) {
    PackageRecipe recipe;
    // A fixed time keeps the current clock out of the seeds. It is set before setup runs, so a
    // variant could still replace it.
    recipe.timestamp = 1700000000;
    recipe.filename = std::string(kind.name) + ".bin";
    kind.setup(recipe);
    auto built = buildPackage(kind.input, recipe);
    if (!built.ok()) {
      std::cerr << kind.name << ": " << built.error << "\n";
      std::exit(1);
    }
    seeds.push_back({kind.name, std::move(built.data)});
  }
  return seeds;
}

// ---- Line and board formats ----------------------------------------------------------------

std::vector<Seed> ashSeeds() {
  using namespace qvo::ash;
  const Bytes version_reply = {0x01, 0x00, 0x00, 0x00, 0x0D, 0x02, 0x00, 0x74};
  // data_reserved_bytes has a payload made up of bytes that ASH must escape, with the highest
  // 3-bit frame number, 7, and the retransmit flag. cancel_and_substitute makes the decoder
  // recover twice: bytes dropped by a cancel come before a good frame, and a frame spoiled by a
  // substitute byte comes before an ACK.
  return {
      {"data", _frame_data(version_reply, 1, 2)},
      {"data_reserved_bytes", _frame_data(Bytes{0x7E, 0x7D, 0x11, 0x13, 0x18, 0x1A}, 7, 0, true)},
      {"control_frames", concat({_ack_frame(3), _nak_frame(5), _rst_frame(), _rstack_frame(0x0B),
                                 _error_frame(0x51)})},
      {"cancel_and_substitute",
       concat({Bytes{0x10, 0x20, FLAG_CANCEL}, _frame_data(image(40), 0, 0),
               Bytes{0x33, FLAG_SUBSTITUTE, 0x44, FLAG_END}, _ack_frame(1)})},
  };
}

std::vector<Seed> boardInfoSeeds() {
  std::vector<Seed> seeds;
  // 49 is the shortest block that decodes; the longer lengths are those from which the decoder
  // reads further fields, up to the full 70.
  for (size_t length : {49, 53, 63, 65, 70}) {
    pomelo::InfoFields f;
    f.block_length = length;
    seeds.push_back({"block_" + std::to_string(length), pomelo::buildInfoBlock(f)});
  }
  // Codes outside the usual values, in a block of the default length. Of the flags, two bits are
  // decoded: 0xFD & 0x03 = 0x01, so the first user-data flag is set and the second is clear.
  pomelo::InfoFields odd;
  odd.lock_status = 7;
  odd.family = 0xEE;
  odd.flags = 0xFD;
  odd.sn_raw = image(16);
  seeds.push_back({"unknown_codes", pomelo::buildInfoBlock(odd)});
  return seeds;
}

std::vector<Seed> sapiSeeds() {
  const Bytes notification = {0x00, 0x0B, 0xC4, 0x10, 0x03, 0x41, 0x42, 0x43};
  return {
      {"normal", *buildNormalFrame(0x2A, Bytes{0x00, 0xFF, 0xFF, 0x00, 0x31})},
      {"normal_callback", *buildNormalFrame(0x08, {}, uint8_t{0x05})},
      {"response", *buildNormalFrame(0x70, notification, std::nullopt, RESPONSE_CODE)},
      {"extended", buildIncomingExtendedFrame(RESPONSE_CODE, 0x2B, image(300))},
      {"extended_short", buildIncomingExtendedFrame(REQUEST_CODE, 0x01, Bytes{0x42})},
  };
}

// ---- Texts -------------------------------------------------------------------------------

std::vector<Seed> remoteSeeds() {
  using namespace qvo::remote;
  // The three records cover the forms a serial number can take: text, integer and absent. The
  // explicit int64_t and std::string select the intended alternative.
  PortRecord usb{"/dev/ttyUSB0", 0x10C4, 0xEA60, std::string("0123ABCD"), "CP2102"};
  PortRecord acm{"/dev/ttyACM1", 0x1915, 0x520F, int64_t{77}, ""};
  PortRecord uart{"/dev/ttyS0", 0, 0, std::nullopt, "n/a"};
  return {
      {"open", text(openRequest("/dev/ttyUSB0", 115200, false, true))},
      {"write", text(writeRequest("COM3", Bytes{0x1A, 0xC0, 0x38, 0xBC, 0x7E}))},
      {"close", text(closeRequest("/dev/pts/3"))},
      {"info", text(infoRequest())},
      {"response", text(responseMessage("open", false, "busy"))},
      {"read", text(readMessage("/dev/ttyUSB0", image(20)))},
      {"listing", text(infoReply({usb, acm, uart}))},
      {"address", text("boardhost:8765/secret")},
      {"address_v6", text("[::1]:80")},
  };
}

std::vector<Seed> logPatternSeeds() {
  // The zero byte marks where the pattern ends and the message begins. With an empty message, as
  // in "numbers", the seed ends with that byte.
  const auto seed = [](const char* name, const std::string& pattern, const std::string& message) {
    return Seed{name, concat({text(pattern), Bytes{0}, text(message)})};
  };
  return {
      seed("default", "%(levelname)-8s [%(asctime)s]  %(message)s", "Connected - ok"),
      seed("numbers",
           "%(msecs)03d %(created)f %(relativeCreated).3e %(levelno)x %(process)d %(thread)o", ""),
      seed("names", "%(processName)s %(threadName)10s %(name)-5s %(msg)s", "m"),
      seed("repr", "%%(x) %(message)r %(message)a %(levelno)c", "it's \"quoted\"\n"),
      seed("precision", "%(message).3s|%(message)+20.5s|%(created)#G", "SerialPort.Write"),
  };
}

std::vector<Seed> argumentSeeds() {
  const auto seed = [](const char* name, std::initializer_list<std::string> words) {
    Bytes out;
    for (const auto& w : words) {
      // The separator goes before each word after the first, so nothing trails the last one:
      // "info", "-d" gives 4 + 1 + 2 = 7 bytes. The test relies on the first word not being empty.
      // The program name is left out, as the arguments target adds it itself.
      if (!out.empty()) out.push_back(0);
      out.insert(out.end(), w.begin(), w.end());
    }
    return Seed{name, out};
  };
  // These mix option forms: separate values, "=" values, and negative or signed numbers. After
  // "--", "-f.pkqvo" is positional despite its dash, and usage_error ends with an option that
  // lacks its value.
  return {
      seed("info", {"info", "-d", "/dev/ttyUSB0"}),
      seed("update", {"update", "app.bin", "-d", "COM3", "-b", "9600", "-pv=13"}),
      seed("bootloader", {"bootloader", "--device=x", "--debug=DEBUG", "--debug_filename=/tmp/l",
                          "--debug_format=%(message)s", "--", "-f.pkqvo"}),
      seed("radiotest", {"radiotest", "-d", "x", "-m", "MODEM", "-fr", "ZIGBEE", "-c", "20", "-p",
                         "+3", "-t", "4294967295", "-om"}),
      seed("uart", {"uart", "-d", "x", "--", "921600"}),
      seed("pti", {"pti", "-m", "False", "-pti_baud", "115200", "-d", "x"}),
      seed("radio_power", {"radio_power", "-dbm", "-5", "-raw=7", "-d", "x"}),
      seed("help", {"se", "-h"}),
      seed("usage_error", {"info", "-d"}),
  };
}

// Replaces files of the same name but leaves others in the folder, so inputs a fuzzer has added
// there survive a rerun. Stops at the first file that fails.
bool writeSeeds(const std::filesystem::path& dir, const std::vector<Seed>& seeds) {
  std::filesystem::create_directories(dir);
  for (const auto& seed : seeds) {
    std::ofstream out(dir / seed.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data.data()),
              static_cast<std::streamsize>(seed.data.size()));
    if (!out) {
      std::cerr << "cannot write " << (dir / seed.name) << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qvo_fuzz_seeds DIR\n";
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  // The lists are complete before the first write, so a package that cannot be built ends the
  // program with no files written.
  const std::pair<const char*, std::vector<Seed>> targets[] = {
      {"package", packageSeeds()},        {"ash_frame", ashSeeds()},
      {"board_info", boardInfoSeeds()},   {"sapi", sapiSeeds()},
      {"remote_protocol", remoteSeeds()}, {"log_pattern", logPatternSeeds()},
      {"arguments", argumentSeeds()},
  };
  for (const auto& [name, seeds] : targets)
    if (!writeSeeds(dir / name, seeds)) return 1;
  return 0;
}
