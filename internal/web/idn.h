// Internationalised host names: the ASCII form (labels such as
// "xn--bcher-kva") that DNS, the Host header, SNI and certificates use for a
// name written in Unicode. libidn2 converts, loaded the first time a run
// meets such a name: linking it (and libunistring with it) would cost every
// run, and most name their hosts in ASCII.
#ifndef KELP_INTERNAL_WEB_IDN_H_
#define KELP_INTERNAL_WEB_IDN_H_

#include <string>
#include <string_view>

#include "internal/base/status.h"

namespace kelp::web {

// `name`, UTF-8 holding some character outside ASCII, in its ASCII form by
// UTS #46 non-transitional processing: "bücher.example" becomes
// "xn--bcher-kva.example" and "faß.de" "xn--fa-hia.de". Fails when libidn2
// cannot be loaded, or with its reason when the name is no valid host name.
Result<std::string> IdnToAscii(std::string_view name);

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_IDN_H_
