#include "qvo_zigbee/qvo_zigbee.hpp"

#include <sys/utsname.h>

#include <exception>
#include <iostream>

#include "common/log.hpp"
#include "common/qvo_aux.hpp"
#include "common/strfmt.hpp"
#include "qvo_zigbee/arguments.hpp"
#include "qvo_zigbee/diagnosis.hpp"
#include "qvo_zigbee/flows.hpp"

namespace qvo {

namespace {

std::string platformName() {
  utsname names{};
  if (::uname(&names) != 0) return "Unknown";
  return names.sysname;
}

// A flow reports its failures as -1; anything thrown past it is a failure too, never a crash.
int runFlowOnce(const Arguments& args) {
  try {
    return args.flow(args);
  } catch (const std::exception& e) {
    log::critical(strfmt("Unexpected failure: %s", e.what()));
  } catch (...) {
    log::critical("Unexpected failure");
  }
  return -1;
}

// Every failed run ends with a diagnosis; where the failing step gave none, the run names
// the command and the device, and the records above it name the step.
int runFlow(const Arguments& args) {
  clearDiagnosis();
  const int status = runFlowOnce(args);
  if (status != 0 && !lastDiagnosis())
    diagnose({strfmt("%s on %s failed", args.command.c_str(), args.device.c_str()),
              "the records above name the step that failed"});
  return status;
}

// The run's console output: the terminal text, with the progress style that --progress asks for.
void chooseConsoleOutput(const Arguments& args) {
  const ProgressStyle style = args.progress == "plain" ? ProgressStyle::Plain : ProgressStyle::Bar;
  setDefaultConsoleSink(std::make_shared<TextSink>(nullptr, style));
}

}  // namespace

std::string bannerLine() {
  return strfmt("*** Platform: %s Version: %02X.%02X.%02X.%02X ***", platformName().c_str(),
                (MY_VERSION >> 24) & 0xFF, (MY_VERSION >> 16) & 0xFF, (MY_VERSION >> 8) & 0xFF,
                MY_VERSION & 0xFF);
}

std::string versionLine() {
  return std::string("qvo_zigbee ") + kVersionText;
}

int dummyFunc(const Arguments&) {
  console().print(bannerLine() + "\n");
  return 0;
}

int Main(int argc, char** argv) {
  const auto outcome = cli::parseArguments(std::vector<std::string>(argv, argv + argc));
  switch (outcome.action) {
    case cli::ParseOutcome::Action::Help:
    case cli::ParseOutcome::Action::Version:
      std::cout << outcome.output;
      return 0;
    case cli::ParseOutcome::Action::UsageError:
      std::cerr << outcome.output;
      return 2;
    case cli::ParseOutcome::Action::Run:
      break;
  }
  chooseConsoleOutput(outcome.args);
  return runFlow(outcome.args);
}

}  // namespace qvo
