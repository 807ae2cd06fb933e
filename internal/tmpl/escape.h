// The escapers behind the html, js and urlquery functions, byte for byte as
// Go's text/template writes them, and those of pathescape and json.
#ifndef KELP_INTERNAL_TMPL_ESCAPE_H_
#define KELP_INTERNAL_TMPL_ESCAPE_H_

#include <string>
#include <string_view>

namespace kelp::tmpl {

// " ' & < > as &#34; &#39; &amp; &lt; &gt;, and NUL as U+FFFD.
void HtmlEscape(std::string_view s, std::string* out);

// Backslash escapes for \ ' " and \u00XX for < > & = and control bytes; a
// non-ASCII character that is not printable becomes \uXXXX.
void JsEscape(std::string_view s, std::string* out);

// Query-component escaping: space as '+', letters, digits and - _ . ~ kept,
// every other byte as %XX.
void QueryEscape(std::string_view s, std::string* out);

// Path-segment escaping: letters, digits and - _ . ~ kept, every other byte
// (space and '/' among them) as %XX.
void PathEscape(std::string_view s, std::string* out);

// `s` as a JSON string: quoted, with \" \\ \b \f \n \r \t and \u00XX for
// the other control bytes; each byte that is not part of valid UTF-8 becomes
// U+FFFD.
void JsonQuote(std::string_view s, std::string* out);

}  // namespace kelp::tmpl

#endif  // KELP_INTERNAL_TMPL_ESCAPE_H_
