#pragma once
// The body of a served file as a GInputStream for WebKit: read from the open file in
// bounded pieces (support/file_body.h), never mapped, so a file that shrinks while the
// page reads it ends the answer with an error instead of the program with SIGBUS.
#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "quicklook/trace.h"
#include "support/unique_fd.h"

namespace vexaro::quicklook {

// A file opened to be sent whole, and the length announced for it.
struct OpenedFile {
  UniqueFd fd;
  std::uint64_t length = 0;
  std::string path;  // for the trace of a failed read
};

// A stream of exactly `file->length` bytes of the file. The stream has no asynchronous
// reads of its own, so GIO runs WebKit's reads on its worker threads, never on the main
// thread. A read that fails (the file got shorter, an I/O error) fails the stream with its
// text and traces "Unreadable: " + the path + ": " + the text once. The caller owns the
// returned reference.
GInputStream* file_body_stream_new(std::shared_ptr<OpenedFile> file, std::shared_ptr<Log> log);

}  // namespace vexaro::quicklook
