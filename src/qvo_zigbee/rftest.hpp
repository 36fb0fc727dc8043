#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What rftest reads from its command line, checked without I/O.
namespace qvo::rf {

inline constexpr int64_t kMaxPackets = 100000;

// "11,18,26": channel numbers 0 to 255, each once. Nullopt when the text is not such a list.
std::optional<std::vector<uint8_t>> parseChannelList(const std::string& text);
// The parser's check: the error message, or nullopt for a good list.
std::optional<std::string> channelListProblem(const std::string& text);

// A percentage from 0 to 100 ("5", "0.5").
std::optional<double> parsePercent(const std::string& text);
std::optional<std::string> percentProblem(const std::string& text);

}  // namespace qvo::rf
