/*
 * Checks tracing from the inside out: the text of a line, the directory it belongs in, then the
 * file on a real file system. The file tests prepare a ScratchDir, let TraceFile create or refuse
 * what it finds there, and look at the result with read_file() and mode_of(). append() returns
 * nothing, so a refusal shows only in what is on disk afterwards. The time test changes the time
 * zone and locale of the whole process and has to put both back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "quicklook/tests/test_support.h"
#include "quicklook/trace.h"

namespace vexaro::quicklook {
namespace {

using testing::ScratchDir;

// A file that cannot be opened reads as an empty string, so a missing log fails a comparison of
// contents and does not throw.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t mode_of(const std::string& path) {
  // Zeroed first, so a path that lstat() cannot reach yields mode 0 and matches none of the
  // expected modes.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(TraceLine, TimeTwoSpacesMessageLineBreak) {
  EXPECT_EQ(format_trace_line("3:04:05 PM", "Navigation finished."), "3:04:05 PM  Navigation finished.\n");
  EXPECT_EQ(format_trace_line("15:04:05", ""), "15:04:05  \n");
}

TEST(TraceLine, TimeOfDayInTheLocalesStandardStyle) {
  const char* saved_tz = std::getenv("TZ");
  // Copied because setenv() below may invalidate the text getenv() returned. Afterwards saved_tz
  // serves only to tell set from unset.
  const std::string tz = saved_tz ? saved_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // Copied as well: the next setlocale() call may overwrite the returned string.
  const std::string saved_locale = std::setlocale(LC_TIME, nullptr);
  std::setlocale(LC_TIME, "C");
  // 1700000000 is 19675 whole days and 80000 seconds, and 80000 seconds are 22:13:20.
  EXPECT_EQ(local_time_of_day(1700000000), "22:13:20");
  std::setlocale(LC_TIME, saved_locale.c_str());
  // An unset TZ is restored as unset, since an empty value selects UTC and not the system's zone.
  if (saved_tz)
    setenv("TZ", tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(TraceLine, OneLineWhateverTheTextHolds) {
  const std::string r = "\xEF\xBF\xBD";
  // The NUL case passes its length, or the string would end before the NUL. In the last case two
  // bytes of a three-byte character remain, and each becomes its own replacement character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"caf\xC3\xA9 \xE2\x80\x94", "caf\xC3\xA9 \xE2\x80\x94"},
      {"scan\n12:00:00  forged.splat", "scan\\n12:00:00  forged.splat"},
      {"tab\tand\r\nbreak", "tab\\tand\\r\\nbreak"},
      {"back\\slash", "back\\\\slash"},
      {"\x1B[31mred\x7F", "\\x1b[31mred\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"c1 \xC2\x9B \xC2\x85", "c1 \\u009b \\u0085"},
      {"bad \xFF byte", "bad " + r + " byte"},
      {"cut \xE2\x80", "cut " + r + r},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(single_line(in), out) << in;
}

TEST(TraceDirectory, Table) {
  EXPECT_EQ(trace_directory("/state", "/home/u"), "/state/vexaro-quicklook");
  EXPECT_EQ(trace_directory("/state/", "/home/u"), "/state/vexaro-quicklook");
  EXPECT_EQ(trace_directory(nullptr, "/home/u"), "/home/u/.local/state/vexaro-quicklook");
  EXPECT_EQ(trace_directory("", "/home/u"), "/home/u/.local/state/vexaro-quicklook");
  // A relative value is not a base directory.
  EXPECT_EQ(trace_directory("state", "/home/u"), "/home/u/.local/state/vexaro-quicklook");
  // Without a usable HOME the account's home directory is used.
  const auto from_account = trace_directory(nullptr, "relative");
  ASSERT_TRUE(from_account.has_value());
  // The account's home differs between machines, so only its absolute form can be checked.
  EXPECT_EQ(from_account->front(), '/');
}

TEST(TraceFile, PrivateDirectoryAndFile) {
  ScratchDir scratch;
  TraceFile file(scratch / "state/vexaro-quicklook");
  file.append("first\n");
  file.append("second\n");
  EXPECT_EQ(read_file(file.path()), "first\nsecond\n");
  EXPECT_EQ(mode_of(scratch / "state/vexaro-quicklook"), 0700u);
  EXPECT_EQ(mode_of(file.path()), 0600u);
}

TEST(TraceFile, AnExistingOpenDirectoryIsMadePrivate) {
  ScratchDir scratch;
  ::mkdir((scratch / "vexaro-quicklook").c_str(), 0755);
  TraceFile file(scratch / "vexaro-quicklook");
  file.append("x\n");
  EXPECT_EQ(mode_of(scratch / "vexaro-quicklook"), 0700u);
}

// In both halves append() has to give up on the name without an error. The link must not lead the
// line into its target, and the FIFO must not hold up the caller.
TEST(TraceFile, FollowsNoLinkAndStopsAtNoFifo) {
  ScratchDir scratch;
  const std::string target = scratch.write("elsewhere.txt", "untouched\n");
  const std::string dir = scratch / "linked";
  ::mkdir(dir.c_str(), 0700);
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/vexaro-quicklook.log").c_str()), 0);
  TraceFile linked(dir);
  linked.append("planted\n");
  EXPECT_EQ(read_file(target), "untouched\n");

  const std::string fifo_dir = scratch / "fifo";
  ::mkdir(fifo_dir.c_str(), 0700);
  ASSERT_EQ(::mkfifo((fifo_dir + "/vexaro-quicklook.log").c_str(), 0600), 0);
  TraceFile fifo(fifo_dir);
  fifo.append("no reader\n");  // returns at once instead of waiting for a reader
}

// The link's target is a private directory of the same user, which would pass by itself, so the
// link alone is the reason for the refusal.
TEST(TraceFile, ADirectoryThatIsALinkIsNotUsed) {
  ScratchDir scratch;
  const std::string real = scratch / "real";
  ::mkdir(real.c_str(), 0700);
  ASSERT_EQ(::symlink(real.c_str(), (scratch / "vexaro-quicklook").c_str()), 0);
  TraceFile file(scratch / "vexaro-quicklook");
  file.append("x\n");
  EXPECT_FALSE(std::filesystem::exists(real + "/vexaro-quicklook.log"));
}

// The main thread and the reading thread trace at the same time: every line arrives whole.
TEST(TraceFile, WholeLinesFromTwoThreads) {
  ScratchDir scratch;
  TraceFile file(scratch / "t");
  constexpr int kLines = 2000;
  // Makes each line over 300 bytes long, so that mixed or torn writes would show in the comparison
  // below.
  const std::string long_tail(300, 'x');
  auto writer = [&](char who) {
    for (int i = 0; i < kLines; ++i)
      file.append(format_trace_line("12:00:00", std::string(1, who) + std::to_string(i) + " " + long_tail));
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();

  std::istringstream lines(read_file(file.path()));
  std::string line;
  int count_a = 0, count_b = 0;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.rfind("12:00:00  ", 0), 0u) << line;
    // Skips the eight characters of the time and the two spaces.
    const std::string message = line.substr(10);
    ASSERT_TRUE(message[0] == 'a' || message[0] == 'b') << line;
    // The counters double as the next number expected from each writer. The two writers may
    // interleave freely, but a lost, repeated or swapped line breaks the sequence at once.
    const std::string expected =
        std::string(1, message[0]) + std::to_string(message[0] == 'a' ? count_a : count_b) + " " + long_tail;
    ASSERT_EQ(message, expected) << "lines of one writer arrive whole and in order";
    (message[0] == 'a' ? count_a : count_b)++;
  }
  // Catches lines missing at the end, which the sequence check cannot see.
  EXPECT_EQ(count_a, kLines);
  EXPECT_EQ(count_b, kLines);
}

}  // namespace
}  // namespace vexaro::quicklook
