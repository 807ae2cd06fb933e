// What a path names, asked without opening it, and whether a relative name
// stays below the directory it is put under.
#ifndef KELP_INTERNAL_BASE_PATHS_H_
#define KELP_INTERNAL_BASE_PATHS_H_

#include <string>
#include <string_view>

namespace kelp {

// True when `path` exists (links followed) and is not a directory.
bool FileExists(const std::string& path);

// True when `path` exists (links followed) and is a directory.
bool DirExists(const std::string& path);

// Whether `rel`, put below a directory, climbs above it: some ".." element
// leads higher than the elements before it went down ("..", "../x",
// "a/../../x"). Every element counts, the last one too; empty and "."
// elements go nowhere. A name starting with "/" is still below the directory.
bool ClimbsOut(std::string_view rel);

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_PATHS_H_
