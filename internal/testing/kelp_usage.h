// The usage listing kelp's options give, after its first line, as the tests
// of the option table, the fuzz model and the whole-program tests expect it.
#ifndef KELP_INTERNAL_TESTING_KELP_USAGE_H_
#define KELP_INTERNAL_TESTING_KELP_USAGE_H_

namespace kelp::testing {

inline constexpr char kKelpUsageBody[] =
    "  -C string\n"
    "    \tValidate that the given ship is _C_orrect\n"
    "  -E string\n"
    "    \tEdit the given ship\n"
    "  -H string\n"
    "    \tEdit the hold for the given ship\n"
    "  -L\tList available Ships\n"
    "  -c string\n"
    "    \tValidate that the given quest is _c_orrect\n"
    "  -d string\n"
    "    \tThe configuration directory to use (default \".kelp\")\n"
    "  -e string\n"
    "    \tEdit the given quest\n"
    "  -h string\n"
    "    \tOutput the given value from the given ship's hold\n"
    "  -l\tList available Quests\n"
    "  -v\tRun in Verbose mode\n";

}  // namespace kelp::testing

#endif  // KELP_INTERNAL_TESTING_KELP_USAGE_H_
