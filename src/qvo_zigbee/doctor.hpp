#pragma once
#include <optional>
#include <string>
#include <vector>

// `doctor`: the host-side causes of a lost first hour, each checked and named with its fix.
namespace qvo {

struct HostCheck {
  enum class Result { Ok, Warn, Fail };
  std::string name;  // "serial ports", "group", ...
  Result result = Result::Ok;
  std::string text;  // what was found
  std::string hint{};
};

// The checks of this system (one source file per system), about `device` too when given (the
// name as -d takes it, aliases resolved).
std::vector<HostCheck> hostChecks(const std::optional<std::string>& device);

// "OK", "WARN", "FAIL".
const char* resultText(HostCheck::Result result);

// One line: the result padded to four columns, the check's name, what was found and, after
// ". Hint: ", the fix.
std::string checkLine(const HostCheck& check);

// Prints each check as its line (or its "check" event) and returns the exit status of doctor:
// 0 when none failed, 1 otherwise (with the run's diagnosis counting the failures).
int printChecks(const std::vector<HostCheck>& checks);

}  // namespace qvo
