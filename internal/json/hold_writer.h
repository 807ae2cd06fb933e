// The hold writer: a hold's strings in the hold file's fixed byte format,
// whole or in pieces as they are written out.
#ifndef KELP_INTERNAL_JSON_HOLD_WRITER_H_
#define KELP_INTERNAL_JSON_HOLD_WRITER_H_

#include <functional>
#include <string_view>

#include "internal/base/maps.h"

namespace kelp::json {

// The hold file's content, handed to `write` in pieces of about 64 KiB, so a
// large hold is never held twice: one compact line, keys in byte order,
// kelp's escapes, then a line feed ("{}\n" when empty). Stops and returns
// false as soon as `write` does.
bool EncodeHoldTo(const StringMap& hold, const std::function<bool(std::string_view)>& write);

}  // namespace kelp::json

#endif  // KELP_INTERNAL_JSON_HOLD_WRITER_H_
