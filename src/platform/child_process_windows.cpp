#include <windows.h>

#include <mutex>
#include <stdexcept>

#include "platform/child_process.hpp"

namespace qvo {

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": Windows error " + std::to_string(GetLastError()));
}

// One argument as CommandLineToArgvW reads it back: quoted when it holds a blank or a quote,
// backslashes doubled only where they precede a quote.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring commandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& word : argv) line += (line.empty() ? L"" : L" ") + quoted(wide(word));
  return line;
}

HANDLE inheritable(HANDLE handle) {
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

// Handles that are closed whatever happens.
struct Handle {
  HANDLE value = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE && value != nullptr) CloseHandle(value);
  }
};

class WindowsChild : public ChildProcess {
 public:
  WindowsChild(HANDLE process, DWORD id, HANDLE output)
      : process_(process), id_(id), output_(output) {}
  ~WindowsChild() override {
    CloseHandle(output_);
    if (!ended_) {
      kill();
      wait();
    }
    CloseHandle(process_);
  }

  std::string readSome() override {
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(output_, buffer, sizeof buffer, &n, nullptr) || n == 0) return {};
    return std::string(buffer, n);
  }

  // The child runs in a process group of its own, which takes Ctrl+Break (Ctrl+C is not
  // delivered to a new group); the tool handles both as the user's interrupt.
  void interrupt() override {
    std::lock_guard lock(mutex_);
    if (!ended_) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_);
  }

  void kill() override {
    std::lock_guard lock(mutex_);
    if (!ended_) TerminateProcess(process_, 1);
  }

  int wait() override {
    WaitForSingleObject(process_, INFINITE);
    std::lock_guard lock(mutex_);
    ended_ = true;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code & 0xFF);
  }

 private:
  HANDLE process_;
  DWORD id_;
  HANDLE output_;
  std::mutex mutex_;
  bool ended_ = false;
};

// Every child goes into one job that ends them all when its last handle, this process's,
// closes: however the runner ends, no step outlives it holding a line. Null when the system
// gives no job; the children then run without one.
HANDLE runnerJob() {
  static const HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (!created) return HANDLE{nullptr};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
      CloseHandle(created);
      return HANDLE{nullptr};
    }
    return created;
  }();
  return job;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::string& error_file) {
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  Handle read_end, write_end, input, errors;
  if (!CreatePipe(&read_end.value, &write_end.value, &security, 0)) throw systemError("pipe");
  inheritable(write_end.value);
  input.value = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                            OPEN_EXISTING, 0, nullptr);
  errors.value =
      CreateFileW(wide(error_file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &security, OPEN_ALWAYS, 0, nullptr);
  if (input.value == INVALID_HANDLE_VALUE || errors.value == INVALID_HANDLE_VALUE)
    throw systemError("cannot open " + error_file);
  inheritable(input.value);
  inheritable(errors.value);

  // Only these three handles go to the child: a pipe end inherited by a sibling would keep the
  // output open past its end.
  HANDLE handles[] = {input.value, write_end.value, errors.value};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 sizeof handles, nullptr, nullptr))
    throw systemError("process attributes");

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.value;
  startup.StartupInfo.hStdOutput = write_end.value;
  startup.StartupInfo.hStdError = errors.value;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  std::wstring line = commandLine(argv);
  const BOOL started =
      CreateProcessW(wide(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                     CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                     nullptr, nullptr, &startup.StartupInfo, &process);
  DeleteProcThreadAttributeList(attributes);
  if (!started) throw systemError("cannot start " + argv[0]);
  // In the job before it runs a single instruction, so nothing it does escapes the job.
  if (HANDLE job = runnerJob()) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  HANDLE output = read_end.value;
  read_end.value = INVALID_HANDLE_VALUE;
  return std::make_unique<WindowsChild>(process.hProcess, process.dwProcessId, output);
}

std::string selfExecutable() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return narrow(path);
}

std::string nullDevice() {
  return "NUL";
}

}  // namespace qvo
