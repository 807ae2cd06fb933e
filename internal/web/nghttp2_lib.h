// nghttp2, loaded when a TLS server first chooses HTTP/2 (see dynamic.h).
#ifndef KELP_INTERNAL_WEB_NGHTTP2_LIB_H_
#define KELP_INTERNAL_WEB_NGHTTP2_LIB_H_

#include <nghttp2/nghttp2.h>

#include "internal/base/status.h"
#include "internal/web/dynamic.h"

namespace kelp::web::nghttp2_lib {

// Every function of the library the client calls.
// clang-format off
#define KELP_NGHTTP2_FUNCTIONS(X) \
  X(nghttp2_http2_strerror) \
  X(nghttp2_session_callbacks_del) \
  X(nghttp2_session_callbacks_new) \
  X(nghttp2_session_callbacks_set_on_begin_frame_callback) \
  X(nghttp2_session_callbacks_set_on_begin_headers_callback) \
  X(nghttp2_session_callbacks_set_error_callback2) \
  X(nghttp2_session_callbacks_set_on_data_chunk_recv_callback) \
  X(nghttp2_session_callbacks_set_on_frame_recv_callback) \
  X(nghttp2_session_callbacks_set_on_frame_send_callback) \
  X(nghttp2_session_callbacks_set_on_header_callback) \
  X(nghttp2_session_callbacks_set_on_invalid_frame_recv_callback) \
  X(nghttp2_session_callbacks_set_on_stream_close_callback) \
  X(nghttp2_session_client_new) \
  X(nghttp2_session_del) \
  X(nghttp2_session_mem_recv) \
  X(nghttp2_session_mem_send) \
  X(nghttp2_session_resume_data) \
  X(nghttp2_session_set_local_window_size) \
  X(nghttp2_session_want_read) \
  X(nghttp2_session_want_write) \
  X(nghttp2_strerror) \
  X(nghttp2_submit_request) \
  X(nghttp2_submit_rst_stream) \
  X(nghttp2_submit_settings)
// clang-format on

struct Api {
  KELP_DYNAMIC_TABLE(KELP_NGHTTP2_FUNCTIONS)
};

// Loads libnghttp2.so.14 and finds every function, once per process. Fails when
// the library or one of its functions is missing.
Status Load();

// The functions; valid once Load has succeeded.
const Api& Functions();

}  // namespace kelp::web::nghttp2_lib

#endif  // KELP_INTERNAL_WEB_NGHTTP2_LIB_H_
