// The examples of the README and of the guides in docs/, run: every block marked
// "<!-- checked example: NAME -->" is run against pomelo_sim and compared with what the tool
// prints, so the examples cannot drift from the tool. In a block, "$ qvo_zigbee ..." lines are
// commands and the lines up to the next command are its standard output as a terminal shows it;
// "/dev/ttyUSB0" stands for the simulator's terminal. A line "..." stands for any number of lines
// and "..." within a line for any text; times ("2.1 s") and the restart wait's spinner frame are
// not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "e2e/sim_fixture.hpp"

namespace qvo::e2e {
namespace {

const std::string kBoardDevice = "/dev/ttyUSB0";

struct Command {
  std::vector<std::string> args;      // after "qvo_zigbee"
  std::vector<std::string> expected;  // the README's lines of its output
};

struct Example {
  std::string name;
  std::string document;  // the file it stands in, for the messages
  std::vector<Command> commands;
};

// What an example needs from the simulator: its options, the files it reads, and an
// interrupt for commands that run until Ctrl+C.
struct ReadmeScene {
  std::vector<std::string> sim_args;
  std::map<std::string, size_t> files;  // name in the simulator's directory, size in bytes
  std::optional<std::string> sigint_after;
};

const std::map<std::string, ReadmeScene>& scenes() {
  static const std::map<std::string, ReadmeScene> all = {
      {"update", {{}, {{"app.bin", 5000}}, std::nullopt}},
      {"update-plain", {{}, {{"app.bin", 5000}}, std::nullopt}},
      {"not-update", {{"--new-sdk-version", "0x07030100"}, {{"app.bin", 5000}}, std::nullopt}},
      {"radio-power-refused", {{"--raw-power-reply", "0"}, {}, std::nullopt}},
      {"json", {{}, {{"app.bin", 5000}}, R"("event":"radio_frame")"}},
      {"json-failed-step", {{"--uart-status", "1"}, {}, std::nullopt}},
      {"log-setup-json", {{}, {}, std::nullopt}},
  };
  return all;
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// "$ qvo_zigbee info -d /dev/ttyUSB0 --json   # a comment" -> {"info", "-d", ...}.
std::optional<std::vector<std::string>> commandWords(const std::string& line) {
  if (!line.starts_with("$ ")) return std::nullopt;
  std::string text = line.substr(2);
  if (const size_t comment = text.find(" #"); comment != std::string::npos) text.erase(comment);
  std::vector<std::string> w = words(text);
  if (w.empty()) return std::nullopt;
  w.erase(w.begin());  // the program's name, checked by the caller through `program`
  return w;
}

std::string programOf(const std::string& line) {
  const auto w = words(line.substr(2));
  return w.empty() ? "" : w.front();
}

void dropTrailingBlanks(std::vector<std::string>& lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
}

// README.md first, then the guides in docs/ by name.
std::vector<std::filesystem::path> documents() {
  std::vector<std::filesystem::path> guides;
  for (const auto& entry : std::filesystem::directory_iterator(QVO_DOCS_DIR))
    if (entry.path().extension() == ".md") guides.push_back(entry.path());
  std::sort(guides.begin(), guides.end());
  guides.insert(guides.begin(), QVO_README);
  return guides;
}

void collectExamples(const std::filesystem::path& document, std::vector<Example>& out) {
  const std::vector<std::string> lines = readLines(document.string());
  const std::regex marker(R"(<!-- checked example: ([a-z0-9-]+) -->)");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_search(lines[i], m, marker)) continue;
    Example ex{m[1], document.filename().string(), {}};
    size_t j = i + 1;
    while (j < lines.size() && !lines[j].starts_with("```")) ++j;
    for (++j; j < lines.size() && !lines[j].starts_with("```"); ++j) {
      if (lines[j].starts_with("$ ")) {
        EXPECT_EQ(programOf(lines[j]), "qvo_zigbee") << ex.name << ": " << lines[j];
        ex.commands.push_back({commandWords(lines[j]).value_or(std::vector<std::string>{}), {}});
      } else if (!ex.commands.empty()) {
        ex.commands.back().expected.push_back(lines[j]);
      }
    }
    for (Command& c : ex.commands) dropTrailingBlanks(c.expected);
    out.push_back(std::move(ex));
    i = j;
  }
}

std::vector<Example> markedExamples() {
  std::vector<Example> out;
  for (const auto& document : documents()) collectExamples(document, out);
  return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The parts of a line that differ from run to run.
std::string masked(const std::string& line) {
  static const std::regex seconds(R"(\b[0-9]+\.[0-9] s\b)");
  static const std::regex spinner(R"(Waiting for update\[[* ]{3}\])");
  return std::regex_replace(std::regex_replace(line, seconds, "#.# s"), spinner,
                            "Waiting for update[*  ]");
}

// Standard output as a terminal leaves it: each line's text after its last carriage return.
std::vector<std::string> readmeScreen(const std::string& out, const std::string& pty) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    lines.push_back(masked(replaceAll(l.substr(l.rfind('\r') + 1), pty, kBoardDevice)));
  dropTrailingBlanks(lines);
  return lines;
}

// `line` matches `pattern`, where each "..." in the pattern stands for any text: the pieces
// between them appear in order, the first at the start and the last at the end.
bool globMatch(const std::string& pattern, const std::string& line) {
  std::vector<std::string> pieces;
  for (size_t from = 0;;) {
    const size_t at = pattern.find("...", from);
    pieces.push_back(pattern.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 3;
  }
  if (pieces.size() == 1) return line == pattern;
  if (!line.starts_with(pieces.front()) || !line.ends_with(pieces.back())) return false;
  if (line.size() < pieces.front().size() + pieces.back().size()) return false;
  size_t pos = pieces.front().size();
  const size_t end = line.size() - pieces.back().size();
  for (size_t k = 1; k + 1 < pieces.size(); ++k) {
    const size_t at = line.find(pieces[k], pos);
    if (at == std::string::npos || at + pieces[k].size() > end) return false;
    pos = at + pieces[k].size();
  }
  return true;
}

// `expected` from line e on matches `actual` from line a on.
bool matches(const std::vector<std::string>& expected, size_t e,
             const std::vector<std::string>& actual, size_t a) {
  if (e == expected.size()) return a == actual.size();
  if (expected[e] == "...") {
    for (size_t skip = a; skip <= actual.size(); ++skip)
      if (matches(expected, e + 1, actual, skip)) return true;
    return false;
  }
  if (a == actual.size()) return false;
  return globMatch(masked(expected[e]), actual[a]) && matches(expected, e + 1, actual, a + 1);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

Bytes anyBytes(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
  return b;
}

TEST(ReadmeE2E, EveryMarkedExampleIsWhatTheToolPrints) {
  const std::vector<Example> examples = markedExamples();
  std::set<std::string> seen;
  for (const Example& ex : examples) {
    SCOPED_TRACE(ex.document + ": " + ex.name);
    EXPECT_TRUE(seen.insert(ex.name).second) << "a second example named " << ex.name;
    const auto scene = scenes().find(ex.name);
    ASSERT_NE(scene, scenes().end()) << "no scene for the example " << ex.name;
    ASSERT_FALSE(ex.commands.empty());
    SimProcess sim(scene->second.sim_args);
    ASSERT_TRUE(sim.started());
    for (const auto& [name, size] : scene->second.files) sim.writeFile(name, anyBytes(size));
    for (const Command& c : ex.commands) {
      std::vector<std::string> args;
      for (const std::string& w : c.args) args.push_back(w == kBoardDevice ? sim.ptyPath() : w);
      RunOptions options;
      options.working_dir = sim.dir();
      options.timeout = std::chrono::milliseconds(30000);
      if (std::find(args.begin(), args.end(), "MODEM") != args.end())
        options.sigint_after = scene->second.sigint_after;
      const ToolRun run = runQvoZigbee(args, options);
      EXPECT_FALSE(run.timed_out);
      const std::vector<std::string> actual = readmeScreen(run.out, sim.ptyPath());
      EXPECT_TRUE(matches(c.expected, 0, actual, 0))
          << "$ qvo_zigbee " << joined(c.args) << ex.document << ":\n"
          << joined(c.expected) << "the tool:\n"
          << joined(actual);
    }
  }
  for (const auto& [name, scene] : scenes())
    EXPECT_TRUE(seen.count(name)) << "no document has the example " << name;
}

}  // namespace
}  // namespace qvo::e2e
