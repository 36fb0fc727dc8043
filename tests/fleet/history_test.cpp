// history's table fits the terminal, and --latest keeps each board's last versions.
#include <gtest/gtest.h>

#include <sstream>

#include "fleet/history.hpp"

namespace qvo::fleet {
namespace {

using store::HistoryRow;

// The run id, station and kind are the same for every row. A null app leaves app_after unset,
// while an error sets both the text and the result "failed", so the two agree.
HistoryRow historyRow(const std::string& board, const std::string& serial, int64_t index,
                      const std::string& start, const char* app, const char* error = nullptr) {
  HistoryRow h;
  h.station = "bench-7";
  h.step.run_id = "20261218T100000Z-0123456789abcdef";
  h.step.board = board;
  h.step.serial = serial;
  h.step.step_index = index;
  h.step.kind = "update";
  h.step.result = error ? "failed" : "passed";
  h.step.started_at = start;
  if (app) h.step.app_after = app;
  if (error) h.step.error = error;
  return h;
}

// getline gives no extra entry for a final newline, so the count is the header plus the rows as
// printed.
std::vector<std::string> tableLines(const std::string& table) {
  std::vector<std::string> lines;
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HistoryTable, FitsTheWidthByLeavingColumnsOutAndCuttingTheError) {
  const std::vector<HistoryRow> rows = {
      historyRow("b1", "SN-1", 1, "2026-12-18T10:00:01.000Z", "07.03.01.01"),
      historyRow("b2", "SN-2", 1, "2026-12-18T10:00:02.000Z", nullptr,
                 "the board refused the write at 0x0007E060 (status 0x01) while writing app.bin")};
  // Width 0 sets no limit: the RUN column stays and the long error is printed whole.
  const auto wide = tableLines(historyTable(rows, 0));
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_NE(wide[0].find("RUN"), std::string::npos);
  EXPECT_NE(wide[2].find("while writing app.bin"), std::string::npos);
  EXPECT_EQ(wide[1].substr(0, 19), "2026-12-18 10:00:01");
  // 80 columns: the error cut in its column; 60: under its row, cut there.
  for (size_t width : {80u, 60u}) {
    // At 60 the error takes a fourth line of its own, so back() is the line holding the error at
    // either width.
    const auto narrow = tableLines(historyTable(rows, width));
    for (const auto& line : narrow) EXPECT_LE(line.size(), width) << line;
    EXPECT_EQ(narrow[0].find("RUN"), std::string::npos);
    EXPECT_NE(narrow[2].find("SN-2"), std::string::npos);
    ASSERT_EQ(narrow.size(), width == 80 ? 3u : 4u);
    EXPECT_NE(narrow.back().find("the board"), std::string::npos);
    EXPECT_EQ(narrow.back().substr(narrow.back().size() - 3), "...");
  }
}

TEST(HistoryLatest, EachBoardsLastStepWithTheVersionsLastRead) {
  // Oldest first. b1 and b1-again share the serial SN-1, so three of these rows belong to one
  // board despite the two names.
  std::vector<HistoryRow> rows = {
      historyRow("b1", "SN-1", 1, "2026-12-01T10:00:00.000Z", "07.03.01.00"),
      historyRow("b2", "SN-2", 1, "2026-12-01T10:00:01.000Z", "07.03.01.00"),
      historyRow("b1-again", "SN-1", 2, "2026-12-07T10:00:00.000Z", "07.03.01.01"),
      historyRow("b1", "SN-1", 1, "2026-12-08T10:00:00.000Z", nullptr, "no answer"),
  };
  rows.push_back(historyRow("x", "", 1, "2026-12-08T10:00:00.000Z", nullptr));
  // The helper stored "" as a serial that is present; reset makes it absent.
  rows.back().step.serial.reset();  // never read: known by its name in its run
  const auto latest = latestOfEachBoard(rows);
  ASSERT_EQ(latest.size(), 3u);
  // The newest SN-1 row, of 8 December, failed without a version, so its result is kept and
  // app_after comes from the row of 7 December.
  EXPECT_EQ(latest[0].step.serial, "SN-1");
  EXPECT_EQ(latest[0].step.result, "failed");
  EXPECT_EQ(latest[0].step.app_after, "07.03.01.01");
  EXPECT_EQ(latest[1].step.board, "b2");
  EXPECT_EQ(latest[2].step.board, "x");
}

}  // namespace
}  // namespace qvo::fleet
