/*
 * Wraps an open file in a GInputStream subclass that hands out its bytes from a running offset.
 * file_body_stream_new creates the object and then attaches its state, which has to be there
 * before the first read because the read function dereferences it. The state shares ownership of
 * the file and the log, so both last at least until finalize deletes it.
 */
#include "quicklook/file_stream.h"

#include "support/file_body.h"

namespace vexaro::quicklook {
namespace {

// Kept apart from the instance struct because GObject allocates instances as raw zeroed memory and
// runs no C++ constructors or destructors on them.
struct StreamState {
  std::shared_ptr<OpenedFile> file;
  std::shared_ptr<Log> log;
  std::uint64_t offset = 0;
  bool failed = false;  // GIO runs one operation of a stream at a time
};

struct QuicklookFileStream {
  GInputStream parent_instance;
  StreamState* state;
};

struct QuicklookFileStreamClass {
  GInputStreamClass parent_class;
};

GType quicklook_file_stream_get_type();
#define QUICKLOOK_FILE_STREAM(o) \
  (G_TYPE_CHECK_INSTANCE_CAST((o), quicklook_file_stream_get_type(), QuicklookFileStream))

G_DEFINE_TYPE(QuicklookFileStream, quicklook_file_stream, G_TYPE_INPUT_STREAM)

gssize quicklook_file_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                  GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  StreamState& state = *QUICKLOOK_FILE_STREAM(stream)->state;
  // With a length of 1000 and an offset of 600, the helper is told that 400 bytes remain, however
  // large count is.
  const auto n = read_file_body(state.file->fd.get(), state.offset, state.file->length - state.offset,
                                static_cast<char*>(buffer), count);
  if (!n) {
    if (!state.failed) state.log->trace("Unreadable: " + state.file->path + ": " + n.error());
    state.failed = true;
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, n.error().c_str());
    return -1;
  }
  // Moves only after a successful read, so a failed one leaves the position unchanged.
  state.offset += *n;
  return static_cast<gssize>(*n);
}

void quicklook_file_stream_finalize(GObject* object) {
  delete QUICKLOOK_FILE_STREAM(object)->state;  // closes the file
  G_OBJECT_CLASS(quicklook_file_stream_parent_class)->finalize(object);
}

void quicklook_file_stream_class_init(QuicklookFileStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = quicklook_file_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = quicklook_file_stream_read;
}

void quicklook_file_stream_init(QuicklookFileStream* self) { self->state = nullptr; }

}  // namespace

GInputStream* file_body_stream_new(std::shared_ptr<OpenedFile> file, std::shared_ptr<Log> log) {
  auto* stream = QUICKLOOK_FILE_STREAM(g_object_new(quicklook_file_stream_get_type(), nullptr));
  stream->state = new StreamState{std::move(file), std::move(log)};
  return G_INPUT_STREAM(stream);
}

}  // namespace vexaro::quicklook
