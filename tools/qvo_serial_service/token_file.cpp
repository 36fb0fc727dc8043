/*
 * Turns a file's first line into a token, or gives a cause when reading fails or nothing is left
 * after trimming.
 */
#include "token_file.hpp"

#include "platform/regular_file.hpp"

namespace qvo::service {

TokenRead readTokenFile(const std::string& path) {
  const RegularFileRead file = readRegularFile(path, kMaxTokenFile);
  if (!file.data) return {std::nullopt, file.cause};
  std::string line(file.data->begin(), file.data->end());
  // Without a newline, find returns npos and the whole text stays.
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return {std::nullopt, "its first line is empty"};
  return {line, ""};
}

}  // namespace qvo::service
