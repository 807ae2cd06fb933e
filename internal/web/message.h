// The messages of an HTTP exchange as the rest of kelp sees them: a request
// to send and the response that came back. Every stage of the client (the
// header policy, the body readers, HTTP/1.1 and HTTP/2) works on these.
#ifndef KELP_INTERNAL_WEB_MESSAGE_H_
#define KELP_INTERNAL_WEB_MESSAGE_H_

#include <map>
#include <string>
#include <vector>

#include "internal/base/status.h"

namespace kelp::web {

// Header name -> values in order. Request names are sent exactly as written;
// response names arrive in canonical form (Content-Type, X-Request-Id).
using HeaderMap = std::map<std::string, std::vector<std::string>>;

struct Request {
  std::string method;  // empty means GET
  std::string url;
  HeaderMap headers;
  std::string body;  // empty: no body
};

struct Response {
  int status = 0;
  HeaderMap headers;
  std::string body;
  // Not ok when the body could not be read to its end (a cut connection, a
  // broken chunked or gzip stream); `body` then holds what arrived.
  Status body_status;
};

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_MESSAGE_H_
