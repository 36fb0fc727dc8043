#pragma once
// `qvo_zigbee history`: what the results store holds, selected and shown as an aligned table,
// JSON Lines or CSV; and `history --import RUN_DIR`, a run's journal added to the store later
// (a run whose store was away). It stands beside fleet, above the flows, wired in by the entry.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace qvo {
struct Arguments;
}

namespace qvo::fleet {

int historyMain(const Arguments& args, const std::string& program);

// The selection the command line asks for; nullopt and `error` set for a bad one.
std::optional<store::Selection> selectionOf(const Arguments& args, std::string& error);

// Each board's last step, with the last versions known of it (history --latest). A board is
// known by its serial, or without one by its name in its run.
std::vector<store::HistoryRow> latestOfEachBoard(const std::vector<store::HistoryRow>& rows);

// The outputs. `width` 0: as wide as the rows need (a pipe).
std::string historyTable(const std::vector<store::HistoryRow>& rows, size_t width);
std::string historyJsonLine(const store::HistoryRow& row);
std::string historyCsv(const std::vector<store::HistoryRow>& rows);

// What an import did.
struct ImportOutcome {
  std::string run_id;
  size_t results = 0;     // board results in the journal
  size_t not_stored = 0;  // of those, not written
  std::string cause;      // why, when some were not
};

// Adds RUN_DIR's journal to the store at `location`; importing it again adds nothing twice.
// Throws store::StoreError when the journal cannot be read or the store opened.
ImportOutcome importRun(const std::filesystem::path& run_dir, const std::string& location);

}  // namespace qvo::fleet
