#include "common/console_sink.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "common/json_sink.hpp"
#include "common/qvo_aux.hpp"
#include "support/console_text.hpp"
#include "support/fake_port.hpp"

namespace qvo {
namespace {

using test::FakeTime;
using test::stepText;

// A 1000-byte transfer in 48-byte pieces, as the image transfer reports it, 0.1 s per piece.
void transfer(Console& console, FakeTime& time, uint64_t size = 1000) {
  for (uint64_t i = 0; i < size; i += 48) {
    console.printProgress("Writing data", i, size);
    time.advance(std::chrono::milliseconds(100));
  }
}

TEST(PlainProgress, OneLinePerTenthWithBytesAndElapsedTime) {
  std::ostringstream out;
  FakeTime time;
  Console console;
  console.setSink(std::make_shared<TextSink>(&out, ProgressStyle::Plain, time));
  transfer(console, time);
  console.finallizeStepStatus("Writing data", "OK");
  const std::string head = strfmt("%-40s", "Writing data");
  const std::string expected =
      head + "   0%  0/1000 bytes  0.0 s\n" + head + "  14%  144/1000 bytes  0.3 s\n" + head +
      "  24%  240/1000 bytes  0.5 s\n" + head + "  33%  336/1000 bytes  0.7 s\n" + head +
      "  43%  432/1000 bytes  0.9 s\n" + head + "  52%  528/1000 bytes  1.1 s\n" + head +
      "  62%  624/1000 bytes  1.3 s\n" + head + "  72%  720/1000 bytes  1.5 s\n" + head +
      "  81%  816/1000 bytes  1.7 s\n" + head + "  91%  912/1000 bytes  1.9 s\n" + head +
      " 100%  1000/1000 bytes  2.1 s\n" + stepText("Writing data", "OK") + "\n";
  EXPECT_EQ(out.str(), expected);
}

TEST(PlainProgress, FailedStepClaimsNoCompletionAndNextStepRestartsTheClock) {
  std::ostringstream out;
  FakeTime time;
  Console console;
  console.setSink(std::make_shared<TextSink>(&out, ProgressStyle::Plain, time));
  console.printProgress("Writing data", 0, 1000);
  time.advance(std::chrono::seconds(5));
  console.printProgress("Writing data", 500, 1000);
  console.finallizeStepStatus("Writing data", "FAIL");
  EXPECT_EQ(out.str().find("100%"), std::string::npos);
  EXPECT_NE(out.str().find(" 50%  500/1000 bytes  5.0 s\n"), std::string::npos);
  out.str("");
  console.printProgress("Writing data", 0, 10);  // a second transfer starts at 0.0 s again
  EXPECT_EQ(out.str(), strfmt("%-40s", "Writing data") + "   0%  0/10 bytes  0.0 s\n");
}

TEST(PlainProgress, BarStyleKeepsTheRedrawnBar) {
  std::ostringstream bar_out, status_out;
  FakeTime time;
  Console by_bytes;
  by_bytes.setSink(std::make_shared<TextSink>(&bar_out, ProgressStyle::Bar, time));
  Console by_percent(&status_out);
  for (uint64_t i = 0; i < 1000; i += 48) {
    by_bytes.printProgress("Writing data", i, 1000);
    by_percent.printStatus("Writing data", static_cast<double>(i) * 100.0 / 1000.0);
  }
  EXPECT_EQ(bar_out.str(), status_out.str());
  EXPECT_NE(bar_out.str().find("\rWriting data"), std::string::npos);
}

// What each output form makes of the upgrade's restart wait, of a step left open by a failed
// write, and of a blank step line: the terminal's text as it always was, plain lines without a
// carriage return or a redraw, JSON events that name every step.
TEST(ConsoleForms, WaitsAndFailedStepsInEachForm) {
  const std::string wait = "Waiting for update";
  const auto status = [](const std::string& text) {
    return strfmt("\r%-40s %s", text.c_str(), test::kDots);
  };
  const auto json = [](const std::string& step, const std::string& result) {
    return R"({"event":"step","step":")" + step + R"(","result":")" + result + "\"}\n";
  };
  const std::string version = "\t\tSDK VERSION: \t\t00000006\n";
  const std::string wait_line = strfmt("%-40s %s\n", wait.c_str(), test::kDots);
  // JSON, like plain lines, tells once that the wait opened.
  const std::string wait_event = R"({"event":"status","step":"Waiting for update"})"
                                 "\n";
  const std::string head = strfmt("%-40s", "Writing data");

  using Script = void (*)(Console&);
  const Script timed_out = [](Console& c) {
    c.printStatus("Waiting for update");
    c.printStatus("Waiting for update[*  ]");
    c.printStatus("Waiting for update[ * ]");
    c.printNL();
    c.finallizeStepStatus("", "TIMEOUT", "Waiting for update");
  };
  const Script came_back = [](Console& c) {
    c.printStatus("Waiting for update");
    c.printStatus("Waiting for update[*  ]");
    c.printNL();
    c.recordStep("Waiting for update", "OK");
    c.print("\t\tSDK VERSION: \t\t00000006\n");
  };
  const Script write_refused = [](Console& c) {
    c.printProgress("Writing data", 0, 1000);
    c.printProgress("Writing data", 480, 1000);
    c.recordStep("Writing data", "FAIL");
  };
  const Script not_updated = [](Console& c) { c.finallizeStepStatus("", "NOT UPDATE", "UPDATE"); };

  enum class Form { Bar, Plain, Json };
  const struct {
    const char* name;
    Script script;
    Form form;
    std::string expected;
  } cases[] = {
      {"timeout, bar", timed_out, Form::Bar,
       status(wait) + status(wait + "[*  ]") + status(wait + "[ * ]") + "\n\r" +
           stepText("", "TIMEOUT") + "\n"},
      {"timeout, plain", timed_out, Form::Plain, wait_line + stepText(wait, "TIMEOUT") + "\n"},
      {"timeout, json", timed_out, Form::Json, wait_event + json(wait, "TIMEOUT")},
      {"came back, bar", came_back, Form::Bar,
       status(wait) + status(wait + "[*  ]") + "\n" + version},
      {"came back, plain", came_back, Form::Plain,
       wait_line + stepText(wait, "OK") + "\n" + version},
      {"came back, json", came_back, Form::Json, wait_event + json(wait, "OK")},
      {"write refused, bar", write_refused, Form::Bar,
       strfmt("\r%s [>%49s] (0%%)\r%s [========================>%25s] (48%%)", head.c_str(), "",
              head.c_str(), "")},
      {"write refused, plain", write_refused, Form::Plain,
       head + "   0%  0/1000 bytes  0.0 s\n" + head + "  48%  480/1000 bytes  0.0 s\n" +
           stepText("Writing data", "FAIL") + "\n"},
      {"write refused, json", write_refused, Form::Json,
       R"({"event":"progress","step":"Writing data","percent":0.0,"bytes":0,"total":1000})"
       "\n"
       R"({"event":"progress","step":"Writing data","percent":48.0,"bytes":480,"total":1000})"
       "\n" +
           json("Writing data", "FAIL")},
      {"not updated, bar", not_updated, Form::Bar, "\r" + stepText("", "NOT UPDATE") + "\n"},
      {"not updated, plain", not_updated, Form::Plain, stepText("UPDATE", "NOT UPDATE") + "\n"},
      {"not updated, json", not_updated, Form::Json, json("UPDATE", "NOT UPDATE")},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    FakeTime time;
    Console console;
    if (c.form == Form::Json)
      console.setSink(std::make_shared<JsonSink>(&out));
    else
      console.setSink(std::make_shared<TextSink>(
          &out, c.form == Form::Plain ? ProgressStyle::Plain : ProgressStyle::Bar, time));
    c.script(console);
    EXPECT_EQ(out.str(), c.expected) << c.name;
  }
}

// Counts flushes, which are the system calls of a real terminal or pipe.
class FlushCounter : public std::stringbuf {
 public:
  int flushes = 0;

 protected:
  int sync() override {
    ++flushes;
    return 0;
  }
};

// Every redraw is written, so the console bytes are those of one flush per piece, but only a
// change of the bar is flushed; a new step shows its first bar at once even when it looks
// like the last one shown.
TEST(BarProgress, FlushesOnlyWhenTheBarChanges) {
  FlushCounter buf;
  std::ostream out(&buf);
  std::ostringstream every_piece;
  FakeTime time;
  Console console;
  console.setSink(std::make_shared<TextSink>(&out, ProgressStyle::Bar, time));
  Console reference(&every_piece);
  for (uint64_t done = 0; done < 1200; done += 3) {  // four pieces per percent
    console.printProgress("Writing data", done, 1200);
    reference.printProgress("Writing data", done, 1200);
  }
  EXPECT_EQ(buf.str(), every_piece.str());
  EXPECT_EQ(buf.flushes, 100);
  console.finallizeStepStatus("Writing data", "OK");
  const int after_step = buf.flushes;
  console.printProgress("Writing data", 1188, 1200);  // same text as the last bar drawn
  EXPECT_EQ(buf.flushes, after_step + 1);
}

}  // namespace
}  // namespace qvo
