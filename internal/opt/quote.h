// Double-quoted rendering of a text for messages, the way Go's %q shows it,
// so that option errors and defaults read like the tool's other quotes.
#ifndef KELP_INTERNAL_OPT_QUOTE_H_
#define KELP_INTERNAL_OPT_QUOTE_H_

#include <string>
#include <string_view>

namespace kelp::opt {

// `s` in double quotes. Printable characters stay as they are; quotes and
// backslashes get a backslash; \a \b \f \n \r \t \v are written so; other
// control bytes and bytes that are not valid UTF-8 become \xHH; other
// unprintable characters become \uHHHH or \UHHHHHHHH.
std::string Quote(std::string_view s);

}  // namespace kelp::opt

#endif  // KELP_INTERNAL_OPT_QUOTE_H_
