#pragma once
#include <exception>
#include <string>

// Why a port did not open, kept small: a kind that a caller can act on and the text that the
// operating system or the remote service gave.
namespace qvo {

enum class PortErrorKind {
  Missing,             // no such device (ENOENT, ENODEV, ENXIO)
  PermissionDenied,    // EACCES, EPERM
  InUse,               // held by another program (EBUSY)
  NoSuchAlias,         // a vidpid:/uuid: alias matched no port
  ServiceUnreachable,  // the remote serial service could not be reached
  ServiceForbidden,    // the service answered HTTP 403: its token path is missing or wrong
  ServiceRefused,      // the service refused the connection or the open for another reason
  ServiceFlooded,      // the service sent more than the protocol needs: a message or a queue
                       // past its bound
  Other,
};

struct PortError {
  PortErrorKind kind = PortErrorKind::Other;
  int os_error = 0;  // errno when the system gave one
  std::string text;  // the system's words for the errno, or the service's
};

PortErrorKind portErrorKindOfErrno(int os_error);
// Recognises the system errors of the standard library and of Boost (which the line's open
// throws); anything else is Other with its message.
PortError portErrorFrom(const std::exception& e);
// A refusal by a remote service, classified from its reason text.
PortError serviceRefusal(const std::string& reason);

}  // namespace qvo
