/*
 * Writes prefixed lines to standard error or standard output, flushing after each.
 */
#include "support/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vexaro {
namespace {
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

void write_line(std::FILE* out, std::string_view text) {
  std::string line;
  line.reserve(kLogPrefix.size() + text.size() + 1);
  line.append(kLogPrefix).append(text).push_back('\n');
  // One lock serves both streams, so lines from several threads do not mix even where both go to
  // one terminal.
  std::lock_guard lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}
}  // namespace

void log_line(std::string_view text) { write_line(stderr, text); }
void log_stdout_line(std::string_view text) { write_line(stdout, text); }

}  // namespace vexaro
