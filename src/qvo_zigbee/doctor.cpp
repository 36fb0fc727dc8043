// `doctor`: prints the host checks of this system, one line each, and fails when one failed.
#include "qvo_zigbee/doctor.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/log_escape.hpp"
#include "common/qvo_aux.hpp"
#include "common/strfmt.hpp"
#include "qvo_zigbee/diagnosis.hpp"
#include "qvo_zigbee/flow_common.hpp"
#include "qvo_zigbee/flows.hpp"

namespace qvo {

const char* resultText(HostCheck::Result result) {
  switch (result) {
    case HostCheck::Result::Ok:
      return "OK";
    case HostCheck::Result::Warn:
      return "WARN";
    case HostCheck::Result::Fail:
      break;
  }
  return "FAIL";
}

// Process names, device names and rule files come from the machine, anyone's to choose: each
// check stays one line with no terminal escapes in it.
std::string checkLine(const HostCheck& check) {
  std::string line =
      strfmt("%-4s  %s: %s", resultText(check.result), check.name.c_str(), check.text.c_str());
  if (!check.hint.empty()) line += ". Hint: " + check.hint;
  return log::controlsEscaped(line) + "\n";
}

int printChecks(const std::vector<HostCheck>& checks) {
  for (const HostCheck& c : checks)
    console().printRecord(
        "check",
        {{"check", c.name}, {"result", resultText(c.result)}, {"text", c.text}, {"hint", c.hint}},
        checkLine(c));
  const auto failed = std::count_if(checks.begin(), checks.end(), [](const HostCheck& c) {
    return c.result == HostCheck::Result::Fail;
  });
  if (failed == 0) return 0;
  rememberDiagnosis(
      {strfmt("%d host check%s failed", static_cast<int>(failed), failed == 1 ? "" : "s"),
       "the FAIL lines say what to fix"});
  return 1;
}

int doctorFunc(const Arguments& args) {
  if (!setupLogging(args)) return -1;
  return printChecks(
      hostChecks(args.device.empty() ? std::nullopt : std::optional<std::string>(args.device)));
}

}  // namespace qvo
