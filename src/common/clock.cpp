#include "common/clock.hpp"

#include <thread>

namespace qvo {

namespace {
class SystemTime final : public TimeSource {
 public:
  TimePoint now() override { return Clock::now(); }
  void sleep(Duration d) override {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
  }
};
}  // namespace

TimeSource& systemTime() {
  static SystemTime instance;
  return instance;
}

}  // namespace qvo
