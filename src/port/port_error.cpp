/*
 * Turns failures into a PortError whose kind a caller can act on, from a caught exception by its
 * errno value, or from a service's refusal by the words in its reason text.
 */
#include "port/port_error.hpp"

#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace qvo {

PortErrorKind portErrorKindOfErrno(int os_error) {
  switch (os_error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return PortErrorKind::Missing;
    case EACCES:
    case EPERM:
      return PortErrorKind::PermissionDenied;
    case EBUSY:
      return PortErrorKind::InUse;
    default:
      return PortErrorKind::Other;
  }
}

namespace {

PortError fromErrno(int os_error, std::string text) {
  return {portErrorKindOfErrno(os_error), os_error, std::move(text)};
}

}  // namespace

PortError portErrorFrom(const std::exception& e) {
  if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
    const auto& cat = s->code().category();
    // The value is read as an errno only in these categories; under another category the same
    // number could mean something else, so such an error ends as Other with os_error 0.
    if (cat == std::generic_category() || cat == std::system_category())
      return fromErrno(s->code().value(), s->code().message());
  }
  if (const auto* b = dynamic_cast<const boost::system::system_error*>(&e)) {
    const auto& cat = b->code().category();
    if (cat == boost::system::system_category() || cat == boost::system::generic_category())
      return fromErrno(b->code().value(), b->code().message());
  }
  return {PortErrorKind::Other, 0, e.what()};
}

PortError serviceRefusal(const std::string& reason) {
  const auto has = [&](const char* words) { return reason.find(words) != std::string::npos; };
  PortErrorKind kind = PortErrorKind::ServiceRefused;
  // No errno comes with the reason, so it is compared with this system's own strerror wording; the
  // first match wins, and a reason that matches nothing stays ServiceRefused.
  if (has(std::strerror(ENOENT)))
    kind = PortErrorKind::Missing;
  else if (has(std::strerror(EACCES)))
    kind = PortErrorKind::PermissionDenied;
  else if (has(std::strerror(EBUSY)) || has("in use") || has("held by"))
    kind = PortErrorKind::InUse;
  return {kind, 0, reason};
}

}  // namespace qvo
