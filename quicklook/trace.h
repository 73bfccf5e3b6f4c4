#pragma once
// The previewer's two outputs for people reading what happened: standard error (every
// line begins "[vexaro-quicklook] ") and the trace file, a plain UTF-8 file of lines
// "<time of day>  <message>" that only grows. Every message is one line in both
// (single_line below).
//
// The trace file lives in the user's private state directory,
// $XDG_STATE_HOME/vexaro-quicklook/vexaro-quicklook.log (~/.local/state/... when
// XDG_STATE_HOME is unset or not absolute). The directory is 0700 and the file 0600; the
// file is opened without following a symbolic link and appended to in whole lines, one
// writer at a time, so lines from the main thread and the file-reading thread never split
// each other. Nothing ever goes to a fixed name in /tmp.
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vexaro::quicklook {

inline constexpr std::string_view kLogPrefix = "[vexaro-quicklook] ";
inline constexpr std::string_view kTraceDirectoryName = "vexaro-quicklook";
inline constexpr std::string_view kTraceFileName = "vexaro-quicklook.log";

// Where the previewer's messages go. The controller and the scheme handler write through
// this interface so tests can read what they said.
class Log {
 public:
  virtual ~Log() = default;
  // A trace: standard error and the trace file.
  virtual void trace(std::string_view message) = 0;
  // An error line for standard error only.
  virtual void error(std::string_view message) = 0;
};

// The text as one line of standard error or the trace file: a control character (C0, DEL,
// C1) is written as an escape ("\n", "\r", "\t", "\x1b", "\u009b"), a backslash as "\\",
// and a byte that is not UTF-8 as U+FFFD. So a file name, a page's message or anything
// else a line echoes can neither start a line of its own nor send escape sequences to the
// user's terminal.
std::string single_line(std::string_view text);

// The local time of day in the user's locale, its standard time style, no date.
std::string local_time_of_day(std::time_t when);

// One line of the trace file.
std::string format_trace_line(std::string_view time_of_day, std::string_view message);

// The trace directory for these environment values (either may be null); none when no
// absolute home can be found.
std::optional<std::string> trace_directory(const char* xdg_state_home, const char* home);

// Appends whole lines to the trace file in `directory`, creating the directory (0700) on
// first use. Every failure is ignored: the trace is a help, never a reason to stop.
class TraceFile {
 public:
  explicit TraceFile(std::string directory);
  void append(std::string_view line);
  const std::string& path() const { return path_; }

 private:
  bool prepare_directory();

  std::mutex mutex_;
  std::string directory_;
  std::string path_;
  std::optional<bool> directory_ok_;
};

// Prints the text of a failure on standard error as its own line, without the prefix:
// what the user reads when no preview is shown.
void print_failure(std::string_view text);

// The log of the running program: standard error, and the trace file when there is a home.
class ProcessLog final : public Log {
 public:
  ProcessLog();
  void trace(std::string_view message) override;
  void error(std::string_view message) override;

 private:
  std::optional<TraceFile> file_;
};

}  // namespace vexaro::quicklook
