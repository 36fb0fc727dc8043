#pragma once
#include <sstream>
#include <string>

#include "common/log.hpp"

namespace qvo::test {

// Routes the log, at debug level, to a string for the lifetime of the object.
class LogCapture {
 public:
  explicit LogCapture(int level = log::DEBUG) {
    log::configure(level, std::nullopt, "%(levelname)s %(message)s");
    log::setStream(&out_);
  }
  ~LogCapture() {
    log::setStream(nullptr);
    log::reset();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const {
    std::string text;
    log::whileNoRecordIsWritten([&] { text = out_.str(); });
    return text;
  }
  bool has(const std::string& line) const { return text().find(line) != std::string::npos; }
  void clear() {
    log::whileNoRecordIsWritten([&] { out_.str(""); });
  }

 private:
  std::ostringstream out_;
};

}  // namespace qvo::test
