#pragma once
// The files in which WebKit keeps website data, as the program cleans them: WebKit keeps
// each origin's local storage in an SQLite database (table ItemTable, key and value) in
// write-ahead-log mode, so a value it removed can still be read in the log, and, unless
// secure deletion is on, in the database's free space.
//
// Blocking disk work: never on the main thread.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"

namespace vexaro {

// The local-storage databases below `dir` (WebKit's "<origin>.localstorage" files and
// "localstorage.sqlite3" files of its newer layout): regular files that begin with the
// SQLite header, in path order. Symbolic links are not followed.
std::vector<std::filesystem::path> local_storage_databases(const std::filesystem::path& dir);

// Removes the items of these keys from every local-storage database below `dir`, then
// makes the files forget the bytes: the database is rebuilt (VACUUM, so no free page or
// free block holds an old value) and its write-ahead log is written back and truncated.
// Works beside WebKit's own open connection: each statement waits up to `busy_bound`
// while WebKit writes. Items under other keys are kept. An error names the files that
// could not be cleaned; the others are clean.
Result<void> forget_local_storage_items(const std::filesystem::path& dir, const std::vector<std::string>& keys,
                                        std::chrono::milliseconds busy_bound);

// Makes the tree below `dir` readable by the user alone: directories 0700, files 0600
// (symbolic links are left as they are). Missing `dir`: nothing to do.
void make_tree_private(const std::filesystem::path& dir);

}  // namespace vexaro
