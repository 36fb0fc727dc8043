/*
 * Gives the packer tests a fixture that calls the tool's main function inside the test process and
 * captures what it prints. SetUp makes an empty folder, the helpers read and write files in it by
 * bare name, and TearDown deletes it. The folder name joins process id and test name, so test
 * programs running at the same time do not collide.
 */
#pragma once
// pkqvo_pack run in a folder of its own per test, with its output and error text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "programmer/pack_tool.hpp"

namespace qvo::pkqvo {

class PackTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pkqvo_pack_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an earlier run that was killed could have the
    // same name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void writeFile(const std::string& name, const Bytes& data) const {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
  }
  Bytes readFile(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  int run(std::vector<std::string> args) {
    // Both streams are emptied first, so a test sees the text of its latest run only. Check one
    // run before starting the next.
    out_.str("");
    err_.str("");
    return pkqvoPackMain(args, out_, err_);
  }
  // Names in the folder, temporary files included.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      found.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets a test compare with a fixed list.
    std::sort(found.begin(), found.end());
    return found;
  }

  std::filesystem::path dir_;
  std::ostringstream out_, err_;
};

}  // namespace qvo::pkqvo
