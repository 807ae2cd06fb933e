// The fuzz targets. Each runs one input through a layer of kelp and checks
// properties that must hold for every input, aborting when one breaks. The
// libFuzzer mains and the corpus replay test both call these.
#ifndef KELP_FUZZ_TARGETS_H_
#define KELP_FUZZ_TARGETS_H_

#include <string_view>

namespace kelp::fuzz {

// Argument lists (the input cut at NUL bytes) through the option parser
// with kelp's ten options, compared with a model of the option syntax.
void OptionParser(std::string_view input);

// Ship file text through DecodeShip, compared with a reference reading.
void ShipDecode(std::string_view input);

// Hold file text through DecodeHold, compared with a reference reading; and
// a map built from the input through EncodeHold and back.
void Hold(std::string_view input);

// Response bodies through the plunder scan for a fixed set of wanted keys
// and JSON pointers, compared with a full Boost.JSON parse (and a pointer
// lookup in it), whole and fed in pieces.
void Plunder(std::string_view input);

// Template text parsed and executed against a quest and a ship: parsing
// and executing must be repeatable, and text without actions is copied.
void Template(std::string_view input);

// A quest's request text through Quest::request(), compared with a model
// of the line rules, and its headers through the client's header checks.
void RequestText(std::string_view input);

// Response bytes through the HTTP/1.1 response reader, whole and in pieces;
// and gzip bodies made from the input, which must decode to it.
void HttpResponse(std::string_view input);

// Server bytes through the HTTP/2 client of one exchange (the first input
// byte picks the read size and whether gzip was asked for).
void Http2Response(std::string_view input);

}  // namespace kelp::fuzz

#endif  // KELP_FUZZ_TARGETS_H_
