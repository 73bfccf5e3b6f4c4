/*
 * Reads a compressed tar held in memory and writes its entries to disk through a pair of
 * libarchive handles, one reading and one writing. extract_package takes one entry at a time: it
 * counts it, cleans its name, checks its kind and size, rewrites its path and mode, and only then
 * lets copy_data move the contents across. The first failure ends the run, and entries written
 * before it stay on disk.
 */
#include "framework/updater/package_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>

namespace vexaro::fw::updater {
namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// libarchive gives null when the handle has recorded no error, and a std::string must not be built
// from null.
std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

// Moves one file's contents until the reader reports the end of the entry. Passing on each block's
// offset keeps the holes of a sparse file in place. Anything but ARCHIVE_OK, warnings included,
// counts as failure.
Result<void> copy_data(archive* in, archive* out) {
  for (;;) {
    const void* buffer = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(in, &buffer, &size, &offset);
    if (r == ARCHIVE_EOF) return ok();
    if (r != ARCHIVE_OK) return make_error("the update package is damaged: " + archive_text(in));
    if (archive_write_data_block(out, buffer, size, offset) != ARCHIVE_OK)
      return make_error("the update could not be written: " + archive_text(out));
  }
}

}  // namespace

// Rebuilds the name from its parts, dropping empty ones and ".": "./bin//x/" yields "bin" and "x",
// joined as "bin/x". A ".." is refused even where it would stay inside, as in "a/../b".
std::optional<std::string> clean_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::string out;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

Result<void> extract_package(std::string_view package, const std::filesystem::path& into, const ExtractLimits& limits) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return make_error("the update package could not be opened");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Names are checked and placed under `into` below; libarchive's own checks refuse a
  // path through a symbolic link or with "..", and an entry that would replace a file.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
    return make_error("the update package is not a compressed tar archive: " + archive_text(in.get()));

  std::uint64_t total = 0;
  std::size_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return make_error("the update package is damaged: " + archive_text(in.get()));
    if (++entries > limits.max_entries) return make_error("the update package holds too many entries");

    const char* raw_name = archive_entry_pathname(entry);
    const std::string shown = raw_name ? raw_name : "";
    const auto name = clean_entry_name(shown);
    if (!name) return make_error("the update package holds an unsafe name: " + shown);
    const auto type = archive_entry_filetype(entry);
    // A tar hard link can carry the regular-file type, so the type test alone would let it
    // through.
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
      return make_error("the update package holds an entry that is not a file or a directory: " + shown);
    if (name->empty()) {
      if (type != AE_IFDIR) return make_error("the update package holds an unsafe name: " + shown);
      continue;  // the package's top directory is `into` itself
    }
    if (type == AE_IFREG) {
      // The declared size is checked before the file is created. total never exceeds the limit, so
      // the subtraction cannot wrap: with a limit of 100 and 70 counted, a file of 30 passes and
      // one of 31 is refused.
      const auto size = archive_entry_size(entry);
      if (size < 0 || static_cast<std::uint64_t>(size) > limits.max_total_bytes - total)
        return make_error("the update package is too large");
      total += static_cast<std::uint64_t>(size);
    }

    const std::string target = (into / *name).string();
    archive_entry_set_pathname(entry, target.c_str());
    const bool executable = type == AE_IFDIR || (archive_entry_perm(entry) & 0100);
    // Only the owner's execute bit counts: 0750 becomes 0755 and 0640 becomes 0644. Directories
    // get 0755 so that they can be entered.
    archive_entry_set_perm(entry, executable ? 0755 : 0644);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return make_error("the update could not be written: " + archive_text(out.get()));
    if (type == AE_IFREG) {
      if (auto copied = copy_data(in.get(), out.get()); !copied) return copied;
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return make_error("the update could not be written: " + archive_text(out.get()));
  }
  // Closing carries out work libarchive has put off and can fail; WriteDeleter would discard that
  // error.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return make_error("the update could not be written: " + archive_text(out.get()));
  return ok();
}

}  // namespace vexaro::fw::updater
