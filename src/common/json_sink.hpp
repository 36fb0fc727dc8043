#pragma once
#include <iosfwd>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/console_sink.hpp"

namespace qvo {

// JSON Lines for scripts: one object per event, each on its own line and flushed at once.
//   {"event":"step","step":"Openning port","result":"OK"}   (a blank step line by its name)
//   {"event":"progress","step":"Writing data","percent":47.9,"bytes":96,"total":200}
//   {"event":"status","step":"Waiting for update"}   (a status line without progress opened)
//   {"event":"<record>", ...the record's fields}
//   {"event":"result","status":0,"error":"","hint":""}
// Plain report text has no event; progress comes at most once per 1 %.
class JsonSink : public ConsoleSink {
 public:
  explicit JsonSink(std::ostream* out = nullptr);  // nullptr: standard output

  void status(const std::string& text) override;
  void progress(const std::string& text, double prc, std::optional<ProgressBytes> bytes) override;
  void step(const std::string& text, const std::string& result, const std::string& name) override;
  void unshownStep(const std::string& name, const std::string& result) override;
  void text(std::string_view text) override;
  void record(std::string_view event, const nlohmann::json& fields, std::string_view text) override;
  void result(int status, const std::string& error, const std::string& hint) override;

 private:
  void writeLine(const std::string& line);

  std::ostream* out_;
  std::string progress_step_;  // the step whose progress is being reported
  int progress_percent_ = -1;  // the last whole percent reported for it
  bool status_open_ = false;   // a status event went out and no step or progress followed
};

}  // namespace qvo
