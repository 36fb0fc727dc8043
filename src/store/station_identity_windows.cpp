/*
 * Asks Windows for the DNS host name and the account name as UTF-16 and returns them as UTF-8.
 */
#include <windows.h>

#include "store/station_identity.hpp"

namespace qvo::store {

namespace {

std::string utf8(const wchar_t* text, int length) {
  // This first call just measures. With an explicit length, the count includes no added
  // terminating zero.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "";
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::string stationName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
  // On success this size leaves out the terminating zero, unlike GetUserNameW's below.
  return utf8(name, static_cast<int>(size));
}

std::string osUserName() {
  wchar_t name[257] = {};
  DWORD size = 257;  // UNLEN + 1
  if (!GetUserNameW(name, &size) || size == 0) return "";
  return utf8(name, static_cast<int>(size - 1));  // the size counts the terminating zero
}

}  // namespace qvo::store
