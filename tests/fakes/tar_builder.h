/*
 * Turns a list of entry descriptions into the bytes of an archive held in a string. Tests fill the
 * list by hand or with the small helpers, and the builder writes a header for each entry in list
 * order, followed by data for non-empty regular files. Names and link targets go to libarchive as
 * given.
 */
#pragma once
// Small gzip-compressed tar archives for package tests, written with libarchive, so a
// test can hold exactly the entries a fault needs (unsafe names, links, devices).
#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vexaro::testing {

struct TarEntry {
  enum class Kind { File, Directory, Symlink, Hardlink, Fifo };
  std::string name;
  std::string data;
  Kind kind = Kind::File;
  unsigned mode = 0644;
  std::string link;  // target of a link
};

inline TarEntry tar_file(std::string name, std::string data, unsigned mode = 0644) {
  return TarEntry{std::move(name), std::move(data), TarEntry::Kind::File, mode, {}};
}
inline TarEntry tar_dir(std::string name) { return TarEntry{std::move(name), {}, TarEntry::Kind::Directory, 0755, {}}; }

inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // Returning the full length tells libarchive the block was taken; zero or less would count as a
  // failed write.
  auto on_write = [](archive*, void* user, const void* buffer, size_t length) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  if (archive_write_open(a, &out, nullptr, on_write, nullptr) != ARCHIVE_OK) throw std::runtime_error("tar open");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A tar header states the size ahead of the data, so it must be set before the header is
        // written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::Directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        // Tar records a hard link as an entry naming its target, so the type stays regular and no
        // data follows.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case TarEntry::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error("tar header");
    if (e.kind == TarEntry::Kind::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing pushes the end of the archive and the gzip trailer through the callback, so `out` is
  // whole only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace vexaro::testing
