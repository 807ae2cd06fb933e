#include "internal/web/body.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "internal/base/memory.h"
#include "internal/web/headers.h"
#include "internal/web/http1.h"
#include "internal/web/zlib_lib.h"
// Last: turns the zlib calls below into calls through the loaded library.
#include "internal/web/zlib_lib_calls.h"

namespace kelp::web {

namespace {

constexpr size_t kBlockSize = size_t{1} << 20;
// A Content-Length above this is not trusted for one reservation (a server
// may announce more than it sends); such a body still arrives, in blocks.
constexpr uint64_t kMaxReserve = uint64_t{1} << 30;

}  // namespace

// Memory mapped straight from the system, so that returning it lowers the
// process's footprint at once (heap memory might stay with the allocator).
struct BodyBuffer::Block {
  char* data = nullptr;
  size_t used = 0;

  // Null when the system has no memory to give.
  static std::unique_ptr<Block> Make() {
    void* p = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto b = std::make_unique<Block>();
    b->data = static_cast<char*>(p);
    return b;
  }
  Block() = default;
  ~Block() {
    if (data != nullptr) munmap(data, kBlockSize);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  size_t room() const { return kBlockSize - used; }
};

BodyBuffer::BodyBuffer() = default;
BodyBuffer::~BodyBuffer() = default;

void BodyBuffer::Reserve(uint64_t n) {
  if (size_ != 0 || n == 0 || n > kMaxReserve) return;
  try {
    AllocationMayFail may_fail;
    str_.reserve(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return;  // blocks need no single large piece of memory
  }
  in_blocks_ = false;
}

Status BodyBuffer::Write(std::string_view data) {
  size_ += data.size();
  if (!in_blocks_) {
    if (str_.capacity() - str_.size() >= data.size()) {
      str_.append(data);
      return Status::Ok();
    }
    // More than announced: keep what the string holds and go on in blocks
    // rather than let the string double.
    in_blocks_ = true;
  }
  while (!data.empty()) {
    if (blocks_.empty() || blocks_.back()->room() == 0) {
      auto b = Block::Make();
      if (b == nullptr) return Error("out of memory for the body");
      blocks_.push_back(std::move(b));
    }
    Block& b = *blocks_.back();
    size_t k = std::min(b.room(), data.size());
    std::memcpy(b.data + b.used, data.data(), k);
    b.used += k;
    data.remove_prefix(k);
  }
  return Status::Ok();
}

std::string BodyBuffer::Take() {
  if (blocks_.empty()) {
    std::string out = std::move(str_);
    str_.clear();
    size_ = 0;
    return out;
  }
  std::string out;
  out.reserve(static_cast<size_t>(size_));
  out.append(str_);
  std::string().swap(str_);
  for (auto& b : blocks_) {
    out.append(b->data, b->used);
    b.reset();
  }
  blocks_.clear();
  in_blocks_ = true;
  size_ = 0;
  return out;
}

namespace {
// Decoded bytes go out in pieces of this size.
constexpr size_t kInflateChunk = size_t{256} * 1024;
}  // namespace

GzipDecoder::GzipDecoder(ByteSink* out) : out_(out) {
  // Only now that an answer is gzip-encoded is zlib needed.
  Status loaded = zlib_lib::Load();
  if (!loaded.ok()) {
    error_ = loaded.error();
    return;
  }
  // 16 + MAX_WBITS: a gzip wrapper, not a raw zlib stream.
  ready_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
  if (!ready_) {
    error_ = Error("cannot start the gzip decoder");
    return;
  }
  scratch_ = std::make_unique_for_overwrite<char[]>(kInflateChunk);
}

GzipDecoder::~GzipDecoder() {
  if (ready_) inflateEnd(&zs_);
}

Status GzipDecoder::Write(std::string_view data) {
  if (error_) return *error_;
  // Output that fills the chunk may leave more inside zlib: drain it even
  // when no input is left.
  bool full = false;
  while (!data.empty() || full) {
    uInt in_len =
        static_cast<uInt>(std::min<size_t>(data.size(), std::numeric_limits<uInt>::max()));
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_.avail_in = in_len;
    zs_.next_out = reinterpret_cast<Bytef*>(scratch_.get());
    zs_.avail_out = static_cast<uInt>(kInflateChunk);
    int rc = inflate(&zs_, Z_NO_FLUSH);
    size_t used_in = in_len - zs_.avail_in;
    size_t made = kInflateChunk - zs_.avail_out;
    data.remove_prefix(used_in);
    if (used_in > 0) in_member_ = true;
    full = zs_.avail_out == 0;
    if (made > 0) {
      Status st = out_->Write(std::string_view(scratch_.get(), made));
      if (!st.ok()) {
        error_ = st.error();
        return st;
      }
    }
    if (rc == Z_STREAM_END) {
      // Another member may follow; each starts with its own header.
      inflateReset(&zs_);
      in_member_ = false;
      full = false;
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && data.empty()) break;  // nothing more to give yet
    if (rc == Z_BUF_ERROR && (used_in > 0 || made > 0)) continue;
    error_ = Error(std::string("invalid gzip data: ") +
                   (zs_.msg != nullptr ? zs_.msg : "decoder error"));
    return *error_;
  }
  return Status::Ok();
}

Status GzipDecoder::Finish() {
  if (error_) return *error_;
  if (in_member_) return Error("gzip data cut short");
  return Status::Ok();
}

ResponseBody::ResponseBody(int gzip_layers, std::optional<uint64_t> expected, BodyRoute route,
                           std::optional<uint64_t> announced, const Progress* progress)
    : announced_(announced), progress_(progress) {
  out_.keep = route.keep ? &buffer_ : nullptr;
  out_.sink = route.sink;
  if (gzip_layers == 0 && expected && route.keep) buffer_.Reserve(*expected);
  // Made from the innermost coding out, each writing to the one made before.
  gzip_.resize(static_cast<size_t>(gzip_layers));
  ByteSink* next = &out_;
  for (auto it = gzip_.rbegin(); it != gzip_.rend(); ++it) {
    *it = std::make_unique<GzipDecoder>(next);
    next = it->get();
  }
}

Status ResponseBody::Out::Write(std::string_view data) {
  if (keep != nullptr) {
    Status st = keep->Write(data);
    if (!st.ok()) return st;
  }
  return sink != nullptr ? sink->Write(data) : Status::Ok();
}

Status ResponseBody::Write(std::string_view data) {
  Status st = gzip_.empty() ? out_.Write(data) : gzip_.front()->Write(data);
  received_ += data.size();
  if (progress_ != nullptr && *progress_) (*progress_)(received_, announced_);
  return st;
}

bool ResponseBody::Discards() const {
  return gzip_.empty() && out_.keep == nullptr && out_.sink != nullptr && out_.sink->Discards();
}

void ResponseBody::Skipped(uint64_t n) {
  received_ += n;
  if (progress_ != nullptr && *progress_) (*progress_)(received_, announced_);
}

Status ResponseBody::Finish() {
  for (auto& layer : gzip_) {
    Status st = layer->Finish();
    if (!st.ok()) return st;
  }
  return Status::Ok();
}

namespace {

// More gzip codings than this on one body are left as received: no server
// compresses a body over and over, and each layer costs its own decoder.
constexpr int kMaxGzipLayers = 8;

// How many gzip codings the Content-Encoding lines `values` list, as one
// list, when gzip and identity are all they list; 0 otherwise.
int gzipLayers(const std::vector<std::string>& values) {
  int layers = 0;
  for (const std::string& v : values) {
    std::string_view rest = v;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view coding = TrimOws(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (coding.empty() || EqualsIgnoreCase(coding, "identity")) continue;
      if (!EqualsIgnoreCase(coding, "gzip") && !EqualsIgnoreCase(coding, "x-gzip")) return 0;
      ++layers;
    }
  }
  return layers > kMaxGzipLayers ? 0 : layers;
}

}  // namespace

std::unique_ptr<ResponseBody> StartBody(Response& resp, const Outgoing& out, bool has_body,
                                        std::optional<uint64_t> length) {
  const std::optional<uint64_t> announced = length;
  int gzip = 0;
  if (out.accept_gzip && has_body && length != uint64_t{0}) {
    auto it = resp.headers.find("Content-Encoding");
    if (it != resp.headers.end()) gzip = gzipLayers(it->second);
  }
  if (gzip > 0) {
    resp.headers.erase("Content-Encoding");
    resp.headers.erase("Content-Length");
    length.reset();
  }
  BodyRoute where = out.route != nullptr && *out.route ? (*out.route)(resp) : BodyRoute{};
  return std::make_unique<ResponseBody>(gzip, length, where, announced, out.progress);
}

}  // namespace kelp::web
