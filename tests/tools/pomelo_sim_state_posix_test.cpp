#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim_report.hpp"

namespace pomelo {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The state file went through a fixed "F.tmp", and a link placed there made the simulator
// overwrite the file it pointed to. Whatever waits at that name now is left alone, the state
// file is replaced whole, and no temporary file stays behind.
TEST(PomeloSimStateFile, WrittenWholeWithoutFollowingWhatWaitsBesideIt) {
  const fs::path dir = fs::temp_directory_path() / ("pomelo_state_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path state = dir / "state.json";
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir / "state.json.tmp");

  EXPECT_TRUE(writeFileAtomically(state.string(), "{\"a\": 1}\n"));
  EXPECT_TRUE(writeFileAtomically(state.string(), "{\"a\": 2}\n"));
  EXPECT_EQ(contents(state), "{\"a\": 2}\n");
  EXPECT_EQ(contents(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(dir / "state.json.tmp"));
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // state.json, victim, the planted link

  // A state file that is itself a link is not written through.
  const fs::path linked_state = dir / "linked_state.json";
  fs::create_symlink(victim, linked_state);
  EXPECT_FALSE(writeFileAtomically(linked_state.string(), "{}\n"));
  EXPECT_EQ(contents(victim), "keep");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pomelo
