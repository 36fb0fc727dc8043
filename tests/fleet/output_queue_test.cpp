#include "fleet/output_queue.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

namespace qvo::fleet {
namespace {

// A reader that takes nothing until it is let go, and records what it took.
struct GatedReader {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool gone = false;
  int waiting = 0;  // writes held at the gate
  std::vector<std::string> taken;

  static OutputWriter writer(const std::shared_ptr<GatedReader>& reader) {
    return [reader](std::string_view text) {
      std::unique_lock lock(reader->mutex);
      ++reader->waiting;
      reader->changed.notify_all();
      reader->changed.wait(lock, [&] { return reader->open; });
      --reader->waiting;
      if (reader->gone) return false;
      reader->taken.emplace_back(text);
      return true;
    };
  }
  void waitForWriteHeld() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting > 0; });
  }
  void let(bool go_away = false) {
    std::lock_guard lock(mutex);
    open = true;
    gone = go_away;
    changed.notify_all();
  }
};

std::string note(size_t dropped) {
  return "[" + std::to_string(dropped) + " dropped]";
}

// A stuck reader never holds up a push: past the bound, pieces are dropped whole and counted,
// and once the reader takes output again a note tells how many went before the next piece.
TEST(OutputQueue, AStuckReaderCostsDroppedPiecesNeverAWait) {
  auto reader = std::make_shared<GatedReader>();
  OutputQueue queue(GatedReader::writer(reader), note, 10);
  queue.push("first");
  reader->waitForWriteHeld();
  queue.push("0123456789");  // fills the queue exactly
  queue.push("x");
  queue.push("y");
  EXPECT_EQ(queue.dropped(), 2u);
  reader->let();
  EXPECT_TRUE(queue.drain(std::chrono::seconds(30), {}));
  queue.push("z");
  EXPECT_TRUE(queue.drain(std::chrono::seconds(30), {}));
  std::lock_guard lock(reader->mutex);
  EXPECT_EQ(reader->taken, (std::vector<std::string>{"first", "0123456789", "[2 dropped]", "z"}));
}

// A piece larger than the bound still goes out when nothing waits before it, and a stream's flushes
// are its pieces.
TEST(OutputQueue, AStreamsFlushesArePieces) {
  auto reader = std::make_shared<GatedReader>();
  reader->let();
  OutputQueue queue(GatedReader::writer(reader), note, 4);
  std::ostream out(&queue.buffer());
  out << "a table"
      << " of lines\n"
      << std::flush;
  EXPECT_TRUE(queue.drain(std::chrono::seconds(30), {}));
  out << "one line" << std::endl;
  EXPECT_TRUE(queue.drain(std::chrono::seconds(30), {}));
  std::lock_guard lock(reader->mutex);
  EXPECT_EQ(reader->taken, (std::vector<std::string>{"a table of lines\n", "one line\n"}));
}

// The end of a run waits for the reader only while it reads: a reader gone, one that takes
// nothing for the stall, or the caller's reason (a signal) ends the wait.
TEST(OutputQueue, DrainEndsWithoutAReader) {
  const struct {
    const char* name;
    bool gone;
    std::chrono::milliseconds stall;
    bool give_up;
  } cases[] = {
      {"reader gone", true, std::chrono::seconds(30), false},
      {"no progress within the stall", false, std::chrono::milliseconds(0), false},
      {"given up", false, std::chrono::seconds(30), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = std::make_shared<GatedReader>();
    OutputQueue queue(GatedReader::writer(reader), note, 100);
    queue.push("held");
    reader->waitForWriteHeld();
    queue.push("queued");
    if (c.gone) reader->let(true);
    EXPECT_FALSE(queue.drain(c.stall, [&] { return c.give_up; }));
    queue.push("after");
    reader->let();
    if (c.gone) {  // nothing more is written to an output that is gone
      std::lock_guard lock(reader->mutex);
      EXPECT_TRUE(reader->taken.empty());
    }
  }
}

}  // namespace
}  // namespace qvo::fleet
