#include "qvo_zigbee/qvo_zigbee.hpp"

#include <algorithm>
#include <exception>
#include <iostream>

#include "common/json_sink.hpp"
#include "common/log.hpp"
#include "common/qvo_aux.hpp"
#include "common/strfmt.hpp"
#include "platform/interrupt.hpp"
#include "platform/platform_name.hpp"
#include "port/qvo_serialport.hpp"
#include "port/remote_protocol.hpp"
#include "qvo_zigbee/arguments.hpp"
#include "qvo_zigbee/diagnosis.hpp"
#include "qvo_zigbee/flows.hpp"
#include "qvo_zigbee/identify.hpp"
#include "qvo_zigbee/record_run.hpp"

namespace qvo {

namespace {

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

// The device as given, with a service's secret path masked.
std::string deviceForLog(const std::string& device) {
  const SplitName split = splitPortName(device);
  if (!split.host) return device;
  return split.device + "@" + remote::hostForLog(*split.host);
}

// Every failed run ends with a diagnosis; where the failing step gave none, the run names
// the command and the device, and the records above it name the step.
int runFlow(const Arguments& args) {
  clearDiagnosis();
  installBoardLocator(static_cast<int>(args.baudrate), static_cast<int>(args.protocol_version));
  const int status = runFlowOnce(args);
  if (status != 0 && !lastDiagnosis())
    diagnose({strfmt("%s on %s failed", args.command.c_str(), deviceForLog(args.device).c_str()),
              "the records above name the step that failed"});
  return status;
}

// The run's console output: JSON Lines with --json, otherwise the terminal text with the
// progress style that --progress asks for.
void chooseConsoleOutput(const Arguments& args) {
  if (args.json) {
    setDefaultConsoleSink(std::make_shared<JsonSink>());
    return;
  }
  const ProgressStyle style = args.progress == "plain" ? ProgressStyle::Plain : ProgressStyle::Bar;
  setDefaultConsoleSink(std::make_shared<TextSink>(nullptr, style));
}

// A script that asked for JSON gets its result event for a usage error too; the usage text
// still goes to standard error. "--json" after "--" is a file name, not the option.
bool asksForJson(const std::vector<std::string>& argv) {
  const auto end = std::find(argv.begin(), argv.end(), "--");
  return std::find(argv.begin() + (argv.empty() ? 0 : 1), end, "--json") != end;
}

// The last line of a usage error's text: "qvo_zigbee info: error: ...".
std::string usageMessage(const std::string& output) {
  const size_t end = output.find_last_not_of('\n');
  if (end == std::string::npos) return output;
  const size_t start = output.rfind('\n', end);
  return output.substr(start == std::string::npos ? 0 : start + 1, end - start);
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

namespace {

int runOuter(const Arguments& args, const std::string& program,
             std::initializer_list<OuterCommand> outer) {
  for (const OuterCommand& command : outer)
    if (args.command == command.name) return command.run(args, program);
  std::cerr << program << ": error: " << args.command << " is not part of this program\n";
  return 2;
}

}  // namespace

int Main(int argc, char** argv, std::initializer_list<OuterCommand> outer) {
  installEndHandlers();
  const std::vector<std::string> words(argv, argv + argc);
  const auto outcome = cli::parseArguments(words);
  switch (outcome.action) {
    case cli::ParseOutcome::Action::Help:
    case cli::ParseOutcome::Action::Version:
      std::cout << outcome.output;
      return 0;
    case cli::ParseOutcome::Action::UsageError:
      std::cerr << outcome.output;
      if (asksForJson(words))
        JsonSink().result(2, usageMessage(outcome.output),
                          "-h after the command lists its options");
      return 2;
    case cli::ParseOutcome::Action::Run:
      break;
  }
  if (!outcome.args.flow) return runOuter(outcome.args, words.empty() ? "" : words[0], outer);
  chooseConsoleOutput(outcome.args);
  std::string store_error;
  if (const auto store = singleRunStore(outcome.args, store_error)) {
    recordThisRun(outcome.args, words, *store);
  } else if (!store_error.empty()) {
    std::cerr << words[0] << " " << outcome.args.command << ": error: " << store_error << "\n";
    console().printResult(2, store_error, "");
    return 2;
  }
  const int status = runFlow(outcome.args);
  const Diagnosis diagnosis = status == 0 ? Diagnosis{} : lastDiagnosis().value_or(Diagnosis{});
  console().printResult(status, diagnosis.error, diagnosis.hint);
  // A SIGTERM, SIGHUP or SIGPIPE that the flow stopped for is the run's end, as it would have
  // been without the stop.
  return endSignalExitStatus().value_or(status);
}

}  // namespace qvo
