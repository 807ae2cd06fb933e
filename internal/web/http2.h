// HTTP/2 for servers that choose it during the TLS handshake: one request on
// one stream of a fresh connection, through nghttp2.
#ifndef KELP_INTERNAL_WEB_HTTP2_H_
#define KELP_INTERNAL_WEB_HTTP2_H_

#include "internal/base/status.h"
#include "internal/web/http1.h"
#include "internal/web/message.h"
#include "internal/web/socket.h"

namespace kelp::web {

// Sends `out` on `conn`, which has agreed on h2, and reads the whole answer.
// Header names go in lower case, without the connection-specific ones; the
// response's names come back canonical. Body errors (a reset stream, a cut
// connection, bad gzip) land in body_status.
Result<Response> RoundTrip2(Conn& conn, const Outgoing& out);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_HTTP2_H_
