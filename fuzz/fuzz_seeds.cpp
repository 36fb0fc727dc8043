// Writes a seed corpus for the decoder fuzzer: one package of each kind, made by the builder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "programmer/package_builder.hpp"

namespace {

using namespace qvo;
using namespace qvo::pkqvo;

Bytes image(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i % 37) * 3 + (i >> 9));
  return b;
}

Bytes keyLayout() {
  KeyPackageBody k;
  k.encryption_key.fill(0x21);
  k.signing_key_x.fill(0x43);
  k.signing_key_y.fill(0x65);
  const auto raw = writeKeyPackageBody(k);
  return Bytes(raw.begin(), raw.end());
}

struct Seed {
  const char* name;
  Bytes input;
  std::function<void(PackageRecipe&)> setup;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qvo_fuzz_seeds DIR\n";
    return 2;
  }
  AesProfile aes;
  aes.key.fill(0x17);
  aes.iv.fill(0xFF);  // the counter wraps at once
  const Seed seeds[] = {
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
  const std::filesystem::path dir(argv[1]);
  for (const auto& seed : seeds) {
    PackageRecipe recipe;
    recipe.timestamp = 1700000000;
    recipe.filename = std::string(seed.name) + ".bin";
    seed.setup(recipe);
    const auto built = buildPackage(seed.input, recipe);
    if (!built.ok()) {
      std::cerr << seed.name << ": " << built.error << "\n";
      return 1;
    }
    std::ofstream out(dir / seed.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(built.data.data()),
              static_cast<std::streamsize>(built.data.size()));
    if (!out) {
      std::cerr << "cannot write " << (dir / seed.name) << "\n";
      return 1;
    }
  }
  return 0;
}
