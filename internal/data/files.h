// Whole-file reads for the records. Every file is opened, read and closed
// inside one call.
#ifndef KELP_INTERNAL_DATA_FILES_H_
#define KELP_INTERNAL_DATA_FILES_H_

#include <string>

#include "internal/base/status.h"

namespace kelp::data {

// The whole content of `path`. Fails with "open PATH: REASON" or
// "read PATH: REASON".
Result<std::string> ReadWholeFile(const std::string& path);

// The rest of the content of the open descriptor `fd`, from its offset on.
Result<std::string> ReadWholeFd(int fd, const std::string& path);

}  // namespace kelp::data

#endif  // KELP_INTERNAL_DATA_FILES_H_
