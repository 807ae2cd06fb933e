// What a path names, asked without opening it, and whether a relative name
// stays below the directory it is put under and fits the file system there.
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

// Why `rel` cannot name a file below directory `dir`, or empty when it can:
// "the name leads out of DIR" when it climbs above `dir` (ClimbsOut), "the
// name is too long for the file system" when one of its elements is longer
// than the file system under `dir` allows or the whole path is longer than
// the system takes. Only `dir` is looked at, so nothing is read or made.
std::string NameFault(const std::string& dir, std::string_view rel);

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_PATHS_H_
