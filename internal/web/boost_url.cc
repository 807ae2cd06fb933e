// Boost.URL is compiled here rather than linked from libboost_url.a. The
// library's single source includes <iostream> without using it, and with
// g++ 12 that header plants a std::ios_base::Init object in the program: at
// every start it builds the eight standard streams and the whole classic
// locale, a tenth of a plain http run. Marking the header as already seen
// keeps it out; nothing below needs the standard streams.
#define _GLIBCXX_IOSTREAM 1  // NOLINT(bugprone-reserved-identifier)

#include <boost/url/src.hpp>
