#pragma once
#include <ctime>
#include <optional>

// What a log record asks of the operating system; one source file per system.
namespace qvo::log {

long long processId();
// The id the system's thread functions give: pthread_self() on POSIX, the thread id on Windows.
long long threadId();
// Local time of `secs`, with the system's time zone rules; nullopt beyond what the calendar
// functions render.
std::optional<std::tm> localTime(std::time_t secs);

}  // namespace qvo::log
