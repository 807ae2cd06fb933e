// The parts of Boost.JSON's compiled library that the readers use: the
// parser's stack, the default memory resource it allocates from and the
// error category. libboost_json.a is one object built without a section per
// function, so a program that took these few functions from it got the whole
// library: 70 KB of code, an initialiser run at every start and relocated
// tables on pages each run has to copy. The program compiles them here
// instead; tests and tools that use the rest of Boost.JSON link the library.
// The implementation files expect these to have been declared before them.
// clang-format off
#include <boost/json/detail/config.hpp>
#include <boost/json/memory_resource.hpp>
#include <boost/json/detail/impl/default_resource.ipp>
#include <boost/json/detail/impl/stack.ipp>
#include <boost/json/impl/error.ipp>
// clang-format on
