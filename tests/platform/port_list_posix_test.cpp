// QVO_EXTRA_PORTS entries checked against this system's paths.
#include <gtest/gtest.h>

#include "port/qvo_serialport.hpp"
#include "support/log_capture.hpp"

namespace qvo {
namespace {

// An entry that cannot be a line (a stale pseudo-terminal, a typo, a plain file) is left out,
// with a record naming it and why; the others stay. On this system, the check looks at the path.
TEST(ExtraPorts, EntriesThatAreNoLineAreLeftOutWithARecord) {
  const test::LogCapture log;
  const auto records =
      withExtraPorts({}, "/dev/null:/dev/qvo-no-such-line:/etc/hostname", ':', extraPortProblem);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "/dev/null");  // a character device: the system may open it
  EXPECT_TRUE(log.has("WARNING QVO_EXTRA_PORTS: /dev/qvo-no-such-line left out: No such file"))
      << log.text();
  EXPECT_TRUE(log.has("WARNING QVO_EXTRA_PORTS: /etc/hostname left out: not a character device"))
      << log.text();
}

}  // namespace
}  // namespace qvo
