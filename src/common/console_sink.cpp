/*
 * Renders status, progress and step events as console text in one of two styles. Bar style redraws
 * a single line and remembers the last bar it flushed. Plain style prints whole lines and
 * remembers the running step's text, start time and last printed tenth, so that later calls can
 * stay silent or complete it. A step ends that state in plain style, adding a missing 100 % line
 * before its result line.
 */
#include "common/console_sink.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "common/strfmt.hpp"

namespace qvo {

namespace {
constexpr const char* kDots = "..............................";
constexpr int kBarWidth = 50;
constexpr int kPlainTenths = 10;

// Built on first use, so static initializers elsewhere can already ask for a sink.
std::shared_ptr<ConsoleSink>& currentDefaultSink() {
  static std::shared_ptr<ConsoleSink> sink = std::make_shared<TextSink>();
  return sink;
}
}  // namespace

TextSink::TextSink(std::ostream* out, ProgressStyle style, TimeSource& time)
    : out_(out), style_(style), time_(time) {}

std::ostream& TextSink::out() {
  return out_ ? *out_ : std::cout;
}

void TextSink::status(const std::string& text) {
  if (plain()) {
    if (plain_status_open_) return;  // a redraw (the wait's spinner)
    plain_status_open_ = true;
    out() << strfmt("%-40s %s\n", text.c_str(), kDots);
    out().flush();
    return;
  }
  // The status text replaces the bar on screen, so the next bar must be flushed even if it equals
  // the last one.
  shown_bar_.clear();
  out().flush();
  out() << strfmt("\r%-40s %s", text.c_str(), kDots);
  out().flush();
}

void TextSink::progress(const std::string& text, double prc, std::optional<ProgressBytes> bytes) {
  if (style_ == ProgressStyle::Plain) {
    plainLine(text, prc, bytes);
  } else {
    drawBar(text, prc);
  }
}

void TextSink::drawBar(const std::string& text, double prc) {
  // One '=' stands for 2 %: 45 gives n = 22, so 22 '=', the '>' and 27 spaces. The max calls keep
  // a negative count from becoming a huge string size.
  const int n = static_cast<int>(std::floor(prc / 2));
  const std::string bar =
      std::string(std::max(n, 0), '=') + ">" + std::string(std::max(kBarWidth - 1 - n, 0), ' ');
  std::string line =
      strfmt("\r%-40s [%s] (%d%%)", text.c_str(), bar.c_str(), static_cast<int>(prc));
  out() << line;
  if (line == shown_bar_) return;
  out().flush();
  shown_bar_ = std::move(line);
}

// A line whenever the progress enters a new tenth; the first call of a step starts its clock.
void TextSink::plainLine(const std::string& text, double prc, std::optional<ProgressBytes> bytes) {
  if (text != plain_text_ || plain_tenth_ < 0) {
    plain_text_ = text;
    plain_start_ = time_.now();
    // Below tenth 0, so the step's first call prints a line even at 0 %.
    plain_tenth_ = -1;
  }
  plain_bytes_ = bytes;
  // 37.5 gives tenth 3, and nothing more prints until 40. A jump from 12 to 57 prints one line,
  // and a falling value prints none.
  const int tenth = std::clamp(static_cast<int>(std::floor(prc / 10)), 0, kPlainTenths);
  if (tenth <= plain_tenth_) return;
  plain_tenth_ = tenth;
  const double elapsed = std::chrono::duration<double>(time_.now() - plain_start_).count();
  std::string line = strfmt("%-40s %3d%%", text.c_str(), static_cast<int>(prc));
  if (bytes)
    line += strfmt("  %llu/%llu bytes", static_cast<unsigned long long>(bytes->done),
                   static_cast<unsigned long long>(bytes->total));
  out() << line << strfmt("  %.1f s\n", elapsed);
  out().flush();
}

// A step that ends OK after plain progress below 100 % gets its 100 % line first, so the log
// shows the whole size and the time it took.
void TextSink::finishPlain(const std::string& text, const std::string& result) {
  const bool running = plain_tenth_ >= 0 && text == plain_text_;
  // Only OK earns the extra line; a failed step keeps the last percentage it really reached.
  if (running && result == "OK" && plain_tenth_ < kPlainTenths) {
    std::optional<ProgressBytes> all = plain_bytes_;
    if (all) all->done = all->total;
    plainLine(text, 100, all);
  }
  // Makes a later step with the same text start afresh with its own clock.
  if (running) plain_tenth_ = -1;
}

void TextSink::step(const std::string& text, const std::string& result, const std::string& name) {
  if (plain()) {
    plainStep(name.empty() ? text : name, result);
    return;
  }
  shown_bar_.clear();
  out() << strfmt("\r%-40s %s", text.c_str(), kDots);
  out().flush();
  out() << strfmt("%30s\n", result.c_str());
  out().flush();
}

void TextSink::unshownStep(const std::string& name, const std::string& result) {
  if (plain()) plainStep(name, result);
}

void TextSink::plainStep(const std::string& text, const std::string& result) {
  finishPlain(text, result);
  plain_status_open_ = false;
  out() << strfmt("%-40s %s%30s\n", text.c_str(), kDots, result.c_str());
  out().flush();
}

// The newline that ends a status line on the terminal: a plain status line has ended itself.
void TextSink::textAfterStatus(std::string_view& text) {
  // Only a plain status sets this flag, so bar style keeps the text's leading newline.
  if (!plain_status_open_) return;
  plain_status_open_ = false;
  if (text.starts_with('\n')) text.remove_prefix(1);
}

void TextSink::text(std::string_view text) {
  textAfterStatus(text);
  out() << text;
}

void TextSink::record(std::string_view, const nlohmann::json&, std::string_view text) {
  textAfterStatus(text);
  out() << text;
  out().flush();
}

// People read the outcome from the step lines and the exit status.
void TextSink::result(int, const std::string&, const std::string&) {}

ConsoleSink& defaultConsoleSink() {
  return *currentDefaultSink();
}

std::shared_ptr<ConsoleSink> setDefaultConsoleSink(std::shared_ptr<ConsoleSink> sink) {
  // This copy keeps the old sink alive for the caller after the slot is overwritten.
  std::shared_ptr<ConsoleSink> previous = currentDefaultSink();
  currentDefaultSink() = sink ? std::move(sink) : std::make_shared<TextSink>();
  return previous;
}

}  // namespace qvo
