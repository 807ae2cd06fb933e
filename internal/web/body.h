// Response bodies: one growing buffer that never copies what it holds while
// it grows, the gzip decoder, and the body of one response that feeds them
// and the caller's sink.
#ifndef KELP_INTERNAL_WEB_BODY_H_
#define KELP_INTERNAL_WEB_BODY_H_

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/byte_sink.h"
#include "internal/base/status.h"
#include "internal/web/exchange.h"
#include "internal/web/message.h"

namespace kelp::web {

// Collects a body. With a known size the bytes go straight into the result
// string, reserved once. Otherwise they go into 1 MiB blocks mapped from the
// system, which Take() copies into one exactly-sized string, returning each
// block as soon as it is copied: the peak stays near one body plus a block,
// where doubling a string would need up to two bodies.
class BodyBuffer : public ByteSink {
 public:
  BodyBuffer();
  ~BodyBuffer() override;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // Sizes the buffer for a body of `n` bytes. Call before the first write.
  void Reserve(uint64_t n);
  Status Write(std::string_view data) override;

  uint64_t size() const { return size_; }
  // The whole body; leaves the buffer empty.
  std::string Take();

 private:
  struct Block;
  std::string str_;
  std::vector<std::unique_ptr<Block>> blocks_;
  bool in_blocks_ = true;
  uint64_t size_ = 0;
};

// Inflates a gzip body (one member or several in a row) into `out`. Owns
// its z_stream.
class GzipDecoder : public ByteSink {
 public:
  explicit GzipDecoder(ByteSink* out);
  ~GzipDecoder() override;
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  Status Write(std::string_view data) override;
  // At the end of the input: fails when a member was cut short. An empty
  // input is an empty body.
  Status Finish();

 private:
  ByteSink* out_;
  std::unique_ptr<char[]> scratch_;
  z_stream zs_{};
  bool ready_ = false;      // inflateInit2 succeeded
  bool in_member_ = false;  // bytes of a member seen since its start
  std::optional<Error> error_;
};

// The body of one response as the exchange reads it: plain, or gzip-decoded,
// kept for Response::body, handed to a sink as it arrives, or both.
class ResponseBody : public ByteSink {
 public:
  using Progress = std::function<void(uint64_t, std::optional<uint64_t>)>;
  // `gzip_layers` is how many gzip codings to undo; `expected` sizes the
  // buffer when known and not decoding; `announced` is the length the server
  // gave, reported with each piece to `progress`.
  ResponseBody(int gzip_layers, std::optional<uint64_t> expected, BodyRoute route = {},
               std::optional<uint64_t> announced = std::nullopt,
               const Progress* progress = nullptr);

  Status Write(std::string_view data) override;
  // True when the body goes, undecoded and unkept, to a sink that discards
  // it: its bytes need only be counted (Skipped).
  bool Discards() const override;
  // `n` bytes of the body went by without Write, since it Discards().
  void Skipped(uint64_t n);
  // At the end of the body.
  Status Finish();
  // The kept body (empty when it is not kept).
  std::string Take() { return buffer_.Take(); }

 private:
  // Where the decoded bytes go.
  struct Out : ByteSink {
    BodyBuffer* keep = nullptr;
    ByteSink* sink = nullptr;
    Status Write(std::string_view data) override;
  };

  BodyBuffer buffer_;
  Out out_;
  // The codings in the order they are undone: the first takes the bytes
  // as received, the last writes to out_.
  std::vector<std::unique_ptr<GzipDecoder>> gzip_;
  std::optional<uint64_t> announced_;
  const Progress* progress_;
  uint64_t received_ = 0;
};

struct Outgoing;  // http1.h

// How the body of `resp`, the answer to `out`, is read once its head is in
// (`has_body`, of the announced `length` if any): decoded when `out` asked
// for gzip and got an answer with a body whose codings, over all its
// Content-Encoding lines, are gzip (or x-gzip) and identity alone, in which
// case Content-Encoding and Content-Length are dropped from `resp` (they
// describe the encoded bytes, which the caller never sees); any other coding
// leaves the body as received. Then routed by `out.route` when set, else
// kept, with `out.progress` told as it arrives.
std::unique_ptr<ResponseBody> StartBody(Response& resp, const Outgoing& out, bool has_body,
                                        std::optional<uint64_t> length);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_BODY_H_
