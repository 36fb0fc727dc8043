// The shell completions run in the shells they are for (bash, zsh): POSIX hosts only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "docgen/docs.hpp"
#include "docgen/parser_options.hpp"

namespace qvo::docs {
namespace {

namespace fs = std::filesystem;

// ---- bash: the completion function run in a real bash -----------------------------------------

class BashCompletion : public ::testing::Test {
 protected:
  // Runs once for the suite. The process id in the directory name keeps simultaneous runs apart,
  // and app.bin is the one file that the prefix "ap" can complete to.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qvo_bash_completion_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "qvo_zigbee") << bashCompletion();
    std::ofstream(dir_ / "app.bin") << "x";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // What the completion offers for `words`, the last being the word under the cursor.
  static Names offered(const std::vector<std::string>& words) {
    std::string array;
    // Single quotes keep empty words and "=" as words of their own; a word must not itself hold a
    // single quote.
    for (const auto& w : words) array += " '" + w + "'";
    // Sets the variables bash would set before calling a completion function, then prints the
    // replies one per line. COMP_CWORD counts from 0, so three words give 2.
    const std::string script = "source '" + (dir_ / "qvo_zigbee").string() + "'; COMP_WORDS=(" +
                               array + "); COMP_CWORD=" + std::to_string(words.size() - 1) +
                               "; _qvo_zigbee; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // The script travels in the environment, so the shell that popen starts does not have to parse
    // its quotes. The two flags keep the user's own start-up files out of the result.
    const std::string command = "bash --norc --noprofile -c \"$QVO_SCRIPT\"";
    setenv("QVO_SCRIPT", script.c_str(), 1);
    // A set, so neither the order of the offers nor repeats matter to the comparisons.
    Names out;
    FILE* pipe = popen(command.c_str(), "r");
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
      std::string item(line);
      if (!item.empty() && item.back() == '\n') item.pop_back();
      // With no replies printf still prints one empty line; skipping it makes "nothing offered" an
      // empty set.
      if (!item.empty()) out.insert(item);
    }
    if (pipe) pclose(pipe);
    return out;
  }

  static fs::path dir_;
};
fs::path BashCompletion::dir_;

TEST_F(BashCompletion, OffersExactlyTheParsersOptionsForEachCommand) {
  for (const auto& cmd : cli::commandTable())
    EXPECT_EQ(offered({"qvo_zigbee", cmd.name, "-"}), parserOptions(cmd)) << cmd.name;
}

TEST_F(BashCompletion, CompletesCommandsChoicesAndFiles) {
  const std::string file = (dir_ / "app.bin").string();
  // Words are given as bash splits them: "=" is a word break, so --debug=WA arrives as three
  // words. When the cursor is right after the "=", the last word is "=" itself and every level is
  // offered.
  const std::pair<std::vector<std::string>, Names> cases[] = {
      {{"qvo_zigbee", "ra"}, {"radiotest", "radio_power"}},
      {{"qvo_zigbee", "--v"}, {"--version"}},
      {{"qvo_zigbee", "radiotest", "-d", "x", "-m", ""}, {"CARRIER", "PN9", "B10", "PKG", "MODEM"}},
      {{"qvo_zigbee", "radiotest", "--freq", "BLE_C"}, {"BLE_CODED_500KBPS", "BLE_CODED_125KBPS"}},
      {{"qvo_zigbee", "info", "--debug", "=", "WA"}, {"WARN", "WARNING"}},  // --debug=WA
      {{"qvo_zigbee", "list", "-dbg", "="},
       {"CRITICAL", "FATAL", "ERROR", "WARN", "WARNING", "INFO", "DEBUG", "NOTSET"}},
      {{"qvo_zigbee", "update", (dir_ / "ap").string()}, {file}},
      {{"qvo_zigbee", "info", "-dbgo", (dir_ / "ap").string()}, {file}},
      {{"qvo_zigbee", "radiotest", "-c", ""}, {}},           // an integer: nothing to offer
      {{"qvo_zigbee", "info", (dir_ / "ap").string()}, {}},  // info takes no file
  };
  for (const auto& [words, expected] : cases)
    EXPECT_EQ(offered(words), expected) << words[1] << " ... " << words.back();
}

// ---- zsh ----------------------------------------------------------------------------------------

// Each option word starts with its exclusion group, which names all its forms.
std::map<std::string, Names> zshOptions() {
  std::map<std::string, Names> options;
  const std::string script = zshCompletion();
  // Both patterns rely on the generated script's exact indentation: 8 blanks before a command
  // label, 10 before _arguments and its closing ";;", 12 before an option word. The lazy middle
  // part stops at the first such ";;", so one match covers one command.
  std::regex command(R"(\n        \(([a-z_]+)\)\n          _arguments([\s\S]*?)\n          ;;)");
  // For '(-d --device)' this captures "-d --device", which is split at blanks below. Groups
  // holding "*" do not match.
  std::regex group(R"(\n            '\(([^)*]*)\)')");
  for (auto c = std::sregex_iterator(script.begin(), script.end(), command);
       c != std::sregex_iterator(); ++c) {
    const std::string body = (*c)[2];
    // parserOptions() starts from the same two names, so the sets can be compared directly.
    Names names = {"-h", "--help"};
    for (auto g = std::sregex_iterator(body.begin(), body.end(), group);
         g != std::sregex_iterator(); ++g) {
      std::istringstream words((*g)[1]);
      for (std::string w; words >> w;) names.insert(w);
    }
    options[(*c)[1]] = names;
  }
  return options;
}

TEST(ZshCompletion, DeclaresExactlyTheParsersOptionsAndIsValidZsh) {
  const auto options = zshOptions();
  // The count catches a command that only the script has; the loop catches one that only the table
  // has, since an absent command compares as an empty set.
  EXPECT_EQ(options.size(), cli::commandTable().size());
  for (const auto& cmd : cli::commandTable())
    EXPECT_EQ(options.count(cmd.name) ? options.at(cmd.name) : Names{}, parserOptions(cmd))
        << cmd.name;
  // Comes after the option checks, which need no shell and so still count where zsh is absent.
  if (std::system("command -v zsh >/dev/null 2>&1") != 0) GTEST_SKIP() << "zsh not installed";
  const fs::path file = fs::temp_directory_path() / ("_qvo_zigbee_" + std::to_string(::getpid()));
  std::ofstream(file) << zshCompletion();
  // -n makes zsh parse the file without running it.
  EXPECT_EQ(std::system(("zsh -n '" + file.string() + "'").c_str()), 0);
  fs::remove(file);
}

}  // namespace
}  // namespace qvo::docs
