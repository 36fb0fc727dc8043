// The generated man page and completions against the parser's own tables: every command and
// option appears. The completions run in their shells in completions_posix_test.cpp.
#include "docgen/docs.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "common/version.hpp"
#include "docgen/parser_options.hpp"
#include "platform/line_rates.hpp"
#include "qvo_zigbee/arguments.hpp"

namespace qvo::docs {
namespace {

namespace fs = std::filesystem;

// Roff text as a reader sees it: minus signs, kept blanks and font changes resolved.
std::string plain(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\f[BIR])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  return std::regex_replace(text, std::regex(R"(\\ )"), " ");
}

// The man page's section of each command (".SS name" up to the next section).
std::map<std::string, std::string> manSections() {
  std::map<std::string, std::string> sections;
  const std::string page = manPage();
  std::regex heading(R"(\n\.S[SH] ([^\n]+))");
  std::string current;
  size_t start = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), heading);
       it != std::sregex_iterator(); ++it) {
    if (!current.empty()) sections[current] = page.substr(start, it->position() - start);
    current = (*it)[1];
    start = it->position();
  }
  return sections;
}

TEST(ManPage, EveryCommandShowsItsOptionsDefaultsAndChoices) {
  const auto sections = manSections();
  for (const auto& cmd : cli::commandTable()) {
    ASSERT_TRUE(sections.count(cmd.name)) << cmd.name;
    const std::string text = sections.at(cmd.name);
    // Option entries are the first line after each .TP.
    Names shown = {"-h", "--help"};
    std::regex entry(R"(\n\.TP\n([^\n]+))"), name(R"(\\fB(\\-[^\\]*(?:\\-[^\\]*)*)\\fR)");
    for (auto e = std::sregex_iterator(text.begin(), text.end(), entry);
         e != std::sregex_iterator(); ++e) {
      const std::string line = (*e)[1];
      for (auto n = std::sregex_iterator(line.begin(), line.end(), name);
           n != std::sregex_iterator(); ++n)
        shown.insert(plain((*n)[1]));
    }
    EXPECT_EQ(shown, parserOptions(cmd)) << cmd.name;
    const std::string readable = plain(text);
    // What -h leaves out is named at the top of the command's section.
    std::string unlisted;
    for (const auto& o : cmd.options)
      if (o.hidden) unlisted += (unlisted.empty() ? "Also: " : ", ") + o.long_name;
    if (!unlisted.empty()) {
      EXPECT_NE(readable.find(unlisted + " (accepted, but not listed by -h)."), std::string::npos)
          << cmd.name;
    }
    for (const auto& o : cmd.options) {
      const std::string& help = o.manual_help.empty() ? o.help : o.manual_help;
      EXPECT_NE(readable.find(help.substr(0, 20)), std::string::npos) << o.long_name;
      if (o.default_value && !o.required) {
        EXPECT_NE(readable.find("Default: " + *o.default_value + "."), std::string::npos)
            << cmd.name << " " << o.long_name;
      }
      for (const auto& choice : o.choices)
        EXPECT_NE(readable.find(choice), std::string::npos) << o.long_name << " " << choice;
    }
  }
  for (const char* part : {"EXIT STATUS", "PORT NAMES", "EXAMPLES"})
    EXPECT_TRUE(sections.count(std::string("\"") + part + "\"") || sections.count(part)) << part;
  EXPECT_NE(manPage().find(std::string("\"qvo_zigbee ") + kVersionText + "\""), std::string::npos);
}

// fleet runs without a job file under --retry-failed, so its synopsis brackets it; a firmware
// file stays required.
TEST(ManPage, SynopsisBracketsOnlyThePositionalThatMayBeLeftOut) {
  const auto sections = manSections();
  const std::string fleet = plain(sections.at("fleet"));
  EXPECT_NE(fleet.find(" [job]\n"), std::string::npos) << fleet;
  const std::string update = plain(sections.at("update"));
  EXPECT_NE(update.find(" filename\n"), std::string::npos) << update;
  EXPECT_EQ(update.find("[filename]"), std::string::npos) << update;
}

// The page once said "Baude rate from 9600 to 921600. From 1 to 4000000." in one breath: a
// rate option's entry names its accepted rates once, and nothing else about them.
TEST(ManPage, RateOptionsStateTheirRatesOnce) {
  const auto sections = manSections();
  int rate_options = 0;
  for (const auto& cmd : cli::commandTable()) {
    const std::string text = plain(sections.at(cmd.name));
    for (const auto& o : cmd.options) {
      if (o.values.empty()) continue;
      ++rate_options;
      const std::string entry_name = o.short_name.empty() ? o.long_name : o.short_name + " ";
      const size_t entry = text.find("\n.TP\n" + entry_name);
      ASSERT_NE(entry, std::string::npos) << cmd.name << " " << o.long_name;
      const std::string body = text.substr(entry, text.find("\n.TP", entry + 1) - entry);
      EXPECT_NE(body.find("One of " + rateList(o.values) + "; any other is refused."),
                std::string::npos)
          << body;
      EXPECT_EQ(body.find("One of", body.find("One of") + 1), std::string::npos) << body;
      EXPECT_EQ(body.find("From "), std::string::npos) << body;
      EXPECT_EQ(body.find("9600 to 921600"), std::string::npos) << body;
    }
  }
  EXPECT_GT(rate_options, 0);
}

}  // namespace
}  // namespace qvo::docs
