#pragma once
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/clock.hpp"

// Where the console's output goes. `Console` keeps the state (open status line, errors, log
// records) and hands each thing it shows to a sink: the terminal text of today, the same text
// with progress as plain lines, or one JSON object per event for scripts.
namespace qvo {

// Bytes of a step that counts them (the image transfer).
struct ProgressBytes {
  uint64_t done = 0;
  uint64_t total = 0;
};

class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // A status line opened or rewritten in its dots form.
  virtual void status(const std::string& text) = 0;
  // A status line with a progress value (0 to 100); `bytes` when the step counts bytes.
  virtual void progress(const std::string& text, double prc,
                        std::optional<ProgressBytes> bytes) = 0;
  // A completed step line. `name` names the step where the line shows another text (a wait's
  // TIMEOUT line is blank): plain lines and JSON events use it, the terminal's bar text does not.
  virtual void step(const std::string& text, const std::string& result,
                    const std::string& name) = 0;
  // The end of a step that the terminal's bar text leaves as drawn (its status or bar line):
  // plain lines and JSON events record it as a step of its own.
  virtual void unshownStep(const std::string& name, const std::string& result) = 0;
  // Report text, line ends included.
  virtual void text(std::string_view text) = 0;
  // A report with a structured form: `text` for people, `event` and `fields` for scripts.
  virtual void record(std::string_view event, const nlohmann::json& fields,
                      std::string_view text) = 0;
  // The run's outcome: exit status, and for a failure its cause and the likely fix.
  virtual void result(int status, const std::string& error, const std::string& hint) = 0;
};

enum class ProgressStyle {
  Bar,    // one line redrawn with carriage returns
  Plain,  // nothing redrawn, no carriage return: a line of its own per 10 %, with bytes and
          // elapsed time, a status line once when it opens, every step ending on a line (CI logs)
};

// The terminal text. `out` nullptr means standard output; `time` measures the elapsed time of
// plain progress lines.
class TextSink : public ConsoleSink {
 public:
  explicit TextSink(std::ostream* out = nullptr, ProgressStyle style = ProgressStyle::Bar,
                    TimeSource& time = systemTime());

  void status(const std::string& text) override;
  void progress(const std::string& text, double prc, std::optional<ProgressBytes> bytes) override;
  void step(const std::string& text, const std::string& result, const std::string& name) override;
  void unshownStep(const std::string& name, const std::string& result) override;
  void text(std::string_view text) override;
  void record(std::string_view event, const nlohmann::json& fields, std::string_view text) override;
  void result(int status, const std::string& error, const std::string& hint) override;

 private:
  bool plain() const { return style_ == ProgressStyle::Plain; }
  void plainStep(const std::string& text, const std::string& result);
  void textAfterStatus(std::string_view& text);
  std::ostream& out();
  void drawBar(const std::string& text, double prc);
  void plainLine(const std::string& text, double prc, std::optional<ProgressBytes> bytes);
  void finishPlain(const std::string& text, const std::string& result);

  std::ostream* out_;
  ProgressStyle style_;
  TimeSource& time_;
  // Plain progress of the step that is running: its text, start and last tenth printed.
  std::string plain_text_;
  TimePoint plain_start_{};
  int plain_tenth_ = -1;
  std::optional<ProgressBytes> plain_bytes_;
  // Plain: a status line has been printed whole and is still open; its redraws print nothing.
  bool plain_status_open_ = false;
  // The bar as last flushed: a redraw that shows the same is written but not flushed, so an
  // upgrade costs a system call per change of the bar, not per piece.
  std::string shown_bar_;
};

// The sink of consoles created without a stream of their own (the flows' and the board
// client's): the terminal text on standard output unless the run chose another.
ConsoleSink& defaultConsoleSink();
// Installs `sink` (nullptr restores the terminal text) and returns the previous one.
std::shared_ptr<ConsoleSink> setDefaultConsoleSink(std::shared_ptr<ConsoleSink> sink);

}  // namespace qvo
