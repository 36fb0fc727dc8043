// Decoding a 4 MiB plain package, beside md5sum of the same file: the decoder's MD5 pass over
// the envelope is the floor that the whole decode is measured against.
//
//   decoder_bench [benchmark options]     run the benchmarks
//   decoder_bench --decode-file PATH      read and decode one file, for peak-RSS measurements
//   decoder_bench --write-package PATH    write the benchmark's package to PATH
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "programmer/package_builder.hpp"
#include "programmer/sign.hpp"

// Times the package decoder on one synthetic package, next to in-memory MD5 and CRC-32 passes and
// an md5sum process over the same package. package() builds the bytes once and packageFile()
// stores them once in a temporary file, so the benchmarks share their input and their rates can be
// compared. main() first looks for the two file modes, which return without running a benchmark;
// otherwise it runs the benchmarks and removes the temporary file last.
extern char** environ;

namespace {

using namespace qvo;

constexpr size_t kImageSize = PkqvoFormat::PKQVO_MAX_IMAGE_SIZE - 256;

Bytes makePackage() {
  Bytes image(kImageSize);
  uint32_t x = 12345;
  // A linear congruential generator modulo 2^32 (unsigned wrap is intended) with a fixed seed, so
  // each run decodes the same image. Bits 16 to 23 are taken because the low bits of such a
  // generator repeat after short periods.
  for (auto& b : image) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  pkqvo::PackageRecipe recipe;
  recipe.filename = "bench_image.bin";
  auto built = pkqvo::buildPackage(image, recipe);
  if (!built.ok()) {
    std::cerr << "cannot build the package: " << built.error << "\n";
    std::exit(1);
  }
  // The move is needed: data is a member of built, not a local variable, so a plain return would
  // copy the whole package.
  return std::move(built.data);
}

const Bytes& package() {
  // Built on the first call. The benchmarks call this, directly or through packageFile(), before
  // their timing loops, so building is not measured.
  static const Bytes p = makePackage();
  return p;
}

bool writeFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

Bytes readFile(const std::string& path) {
  // Opening at the end makes tellg() give the file size, so the buffer is allocated once at its
  // final length; seekg(0) must then come before the read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes data(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return data;
}

const std::string& packageFile() {
  // The process id in the name keeps benchmark runs in progress at the same time from overwriting
  // one another's file.
  static const std::string path = [] {
    const auto p = (std::filesystem::temp_directory_path() /
                    ("qvo_decoder_bench_" + std::to_string(::getpid()) + ".pkqvo"))
                       .string();
    if (!writeFile(p, package())) std::exit(1);
    return p;
  }();
  return path;
}

void BM_DecodeInMemory(benchmark::State& state) {
  const Bytes& data = package();
  const QVOProgMessageLanguage lang;
  for (auto _ : state) {
    auto r = QVOProgSign::decoder(data, lang);
    if (r.error != 0) state.SkipWithError(r.error_str.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// What the bootloader upgrade does: the whole file into memory, then the decoder.
void BM_ReadFileAndDecode(benchmark::State& state) {
  const std::string& path = packageFile();
  const QVOProgMessageLanguage lang;
  for (auto _ : state) {
    const Bytes data = readFile(path);
    auto r = QVOProgSign::decoder(data, lang);
    if (r.error != 0) state.SkipWithError(r.error_str.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(package().size()));
}

void BM_Md5InMemory(benchmark::State& state) {
  const Bytes& data = package();
  // The hash starts 30 bytes in, while the rate below counts the full package, so it has the same
  // base as the decoder's rate; 30 bytes in about 4 MiB hardly shift it.
  for (auto _ : state) benchmark::DoNotOptimize(pkqvo::md5(ByteSpan(data).subspan(30)));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Crc32InMemory(benchmark::State& state) {
  const Bytes& data = package();
  for (auto _ : state) benchmark::DoNotOptimize(pkqvo::crc32(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// The md5sum program on the same file, started and waited for like a shell would.
void BM_Md5sumProcess(benchmark::State& state) {
  const std::string& path = packageFile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char prog[] = "md5sum";
  std::string arg = path;
  char* argv[] = {prog, arg.data(), nullptr};
  // The child's own CPU time is counted too: wall time alone hides a busy machine.
  double child_cpu_s = 0;
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    struct rusage usage {};
    // The order matters: wait4() needs the pid of a successful spawn, and the exit status has
    // meaning only once WIFEXITED holds. wait4() also fills in this one child's usage.
    if (posix_spawnp(&pid, prog, &actions, nullptr, argv, environ) != 0 ||
        wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("md5sum failed");
      break;
    }
    child_cpu_s += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  // kAvgIterations divides the total by the iteration count: 0.8 s of child time over 100
  // iterations shows as 8 ms.
  state.counters["md5sum_cpu_ms"] =
      benchmark::Counter(child_cpu_s * 1e3, benchmark::Counter::kAvgIterations);
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(package().size()));
}

BENCHMARK(BM_DecodeInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileAndDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5InMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32InMemory)->Unit(benchmark::kMillisecond);
// Real time is used because the hashing runs in the child, whose CPU time is not part of this
// process's own.
BENCHMARK(BM_Md5sumProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Leaves package() alone, so the peak memory of this mode is not raised by building the
// benchmark's package.
int decodeOneFile(const char* path) {
  const Bytes data = readFile(path);
  const auto r = QVOProgSign::decoder(data, QVOProgMessageLanguage{});
  std::printf("%s: %zu bytes, error %d %s\n", path, data.size(), r.error, r.error_str.c_str());
  return r.error == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Both modes are handled before the benchmark library parses the arguments, as it would report
  // these options as unrecognized.
  if (argc == 3 && std::strcmp(argv[1], "--decode-file") == 0) return decodeOneFile(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--write-package") == 0)
    return writeFile(argv[2], package()) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(packageFile());
  return 0;
}
