/*
 * Turns messages into single printable lines and writes them to standard error and, for traces,
 * also to a private log file. ProcessLog::trace() first prints through error(), then stamps the
 * message with the local time and passes it to TraceFile::append(), which checks the directory
 * once and opens the file anew for each line. Failed writes are dropped without a report, so
 * logging cannot fail its caller. Writers to standard error share one lock, and append() holds
 * mutex_ while it works.
 */
#include "quicklook/trace.h"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/unicode.h"

namespace vexaro::quicklook {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Writes all of `data` to `fd` with as few calls as the kernel allows.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal came before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the data; the loop sends the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Built on first use, so it is ready even for a message printed while other static objects are
// still being set up.
std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::string> home_from_passwd() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives a return value of 0 and a null `found`, so both are checked.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return std::nullopt;
  // pw_dir points into `buffer`, so the text is copied before the buffer goes.
  return std::string(found->pw_dir);
}

}  // namespace

std::string single_line(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode_utf8(text, i, c);
    // Length 0 means that no character starts here. Only this one byte is replaced, and decoding
    // resumes at the next, so intact text after a bad byte survives.
    if (length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    if (c == '\\') {
      // Doubled so that a backslash in the message cannot be mistaken for an escape added here.
      out.append("\\\\");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c < 0x20 || c == 0x7F) {
      // Two hex digits: 0x1B gives 1 and b, written as `\x1b`.
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (c >= 0x80 && c <= 0x9F) {
      out.append("\\u00").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string local_time_of_day(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buffer[128];
  // strftime() returns 0 when the text does not fit, which makes the result empty.
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%X", &local);
  return std::string(buffer, n);
}

std::string format_trace_line(std::string_view time_of_day, std::string_view message) {
  std::string line;
  // The 3 covers the two spaces and the line break.
  line.reserve(time_of_day.size() + message.size() + 3);
  line.append(time_of_day).append("  ").append(message).push_back('\n');
  return line;
}

std::optional<std::string> trace_directory(const char* xdg_state_home, const char* home) {
  std::string base;
  if (xdg_state_home && xdg_state_home[0] == '/') {
    base = xdg_state_home;
  } else {
    std::optional<std::string> h;
    if (home && home[0] == '/')
      h = home;
    else
      h = home_from_passwd();
    // The account's entry may be empty or relative too, so the check covers both sources.
    if (!h || h->empty() || (*h)[0] != '/') return std::nullopt;
    base = *h + "/.local/state";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + std::string(kTraceDirectoryName);
}

TraceFile::TraceFile(std::string directory)
    : directory_(std::move(directory)), path_(directory_ + "/" + std::string(kTraceFileName)) {}

bool TraceFile::prepare_directory() {
  // Empty means not checked yet. A refusal is remembered like a success, so a bad directory is not
  // tried again by this object. append() calls this with mutex_ held.
  if (!directory_ok_) {
    // Missing parents are created private too; an existing directory must be a real one
    // of ours, and is made private when it was not.
    g_mkdir_with_parents(directory_.c_str(), 0700);
    // lstat() does not follow a link, so a link to a directory fails S_ISDIR. This check also
    // covers a failed mkdir, whose result is not looked at.
    struct stat st {};
    bool ok = ::lstat(directory_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    // Any group or other bit counts: 0755 & 077 is 055, so the mode is changed to 0700.
    if (ok && (st.st_mode & 077) != 0) ok = ::chmod(directory_.c_str(), 0700) == 0;
    directory_ok_ = ok;
  }
  return *directory_ok_;
}

void TraceFile::append(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (!prepare_directory()) return;
  // O_NONBLOCK: a FIFO planted under the name must not stall the program.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st {};
  // Checks the opened descriptor and not the path, so the file examined is the one written to even
  // if the name changes meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) write_all(fd, line);
  ::close(fd);
}

void print_failure(std::string_view text) {
  std::string line = single_line(text);
  line.push_back('\n');
  std::lock_guard lock(stderr_mutex());
  write_all(STDERR_FILENO, line);
}

ProcessLog::ProcessLog() {
  // Without a usable directory file_ stays empty and traces go to standard error alone.
  if (auto dir = trace_directory(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"))) file_.emplace(std::move(*dir));
}

void ProcessLog::trace(std::string_view message) {
  // Releases the standard error lock before append() takes its own, so the two are not held
  // together.
  error(message);
  if (file_) file_->append(format_trace_line(local_time_of_day(std::time(nullptr)), single_line(message)));
}

void ProcessLog::error(std::string_view message) {
  std::string line(kLogPrefix);
  line.append(single_line(message)).push_back('\n');
  std::lock_guard lock(stderr_mutex());
  write_all(STDERR_FILENO, line);
}

}  // namespace vexaro::quicklook
