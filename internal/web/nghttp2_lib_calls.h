// Included last by the HTTP/2 code: from here on, a call such as
// nghttp2_session_del(s) goes through the function loaded at run time.
#ifndef KELP_INTERNAL_WEB_NGHTTP2_LIB_CALLS_H_
#define KELP_INTERNAL_WEB_NGHTTP2_LIB_CALLS_H_

#include "internal/web/nghttp2_lib.h"

#define nghttp2_http2_strerror (::kelp::web::nghttp2_lib::Functions().nghttp2_http2_strerror)
#define nghttp2_session_callbacks_del \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_callbacks_del)
#define nghttp2_session_callbacks_new \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_callbacks_new)
#define nghttp2_session_callbacks_set_on_begin_frame_callback \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_callbacks_set_on_begin_frame_callback)
#define nghttp2_session_callbacks_set_on_begin_headers_callback \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_callbacks_set_on_begin_headers_callback)
#define nghttp2_session_callbacks_set_on_data_chunk_recv_callback \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_callbacks_set_on_data_chunk_recv_callback)
#define nghttp2_session_callbacks_set_error_callback2 \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_callbacks_set_error_callback2)
#define nghttp2_session_callbacks_set_on_frame_send_callback \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_callbacks_set_on_frame_send_callback)
#define nghttp2_session_callbacks_set_on_invalid_frame_recv_callback \
  (::kelp::web::nghttp2_lib::Functions()                             \
       .nghttp2_session_callbacks_set_on_invalid_frame_recv_callback)
#define nghttp2_session_callbacks_set_on_frame_recv_callback \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_callbacks_set_on_frame_recv_callback)
#define nghttp2_session_callbacks_set_on_header_callback \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_callbacks_set_on_header_callback)
#define nghttp2_session_callbacks_set_on_stream_close_callback \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_callbacks_set_on_stream_close_callback)
#define nghttp2_session_client_new \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_client_new)
#define nghttp2_session_del (::kelp::web::nghttp2_lib::Functions().nghttp2_session_del)
#define nghttp2_session_mem_recv (::kelp::web::nghttp2_lib::Functions().nghttp2_session_mem_recv)
#define nghttp2_session_mem_send (::kelp::web::nghttp2_lib::Functions().nghttp2_session_mem_send)
#define nghttp2_session_resume_data \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_resume_data)
#define nghttp2_session_set_local_window_size \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_set_local_window_size)
#define nghttp2_session_want_read (::kelp::web::nghttp2_lib::Functions().nghttp2_session_want_read)
#define nghttp2_session_want_write \
  (::kelp::web::nghttp2_lib::Functions().nghttp2_session_want_write)
#define nghttp2_strerror (::kelp::web::nghttp2_lib::Functions().nghttp2_strerror)
#define nghttp2_submit_request (::kelp::web::nghttp2_lib::Functions().nghttp2_submit_request)
#define nghttp2_submit_rst_stream (::kelp::web::nghttp2_lib::Functions().nghttp2_submit_rst_stream)
#define nghttp2_submit_settings (::kelp::web::nghttp2_lib::Functions().nghttp2_submit_settings)

#endif  // KELP_INTERNAL_WEB_NGHTTP2_LIB_CALLS_H_
