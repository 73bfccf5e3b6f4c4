#include "framework/gtk/body_stream.h"

namespace vexaro::fw::gtk {
namespace {

struct BodyStreamState {
  std::shared_ptr<BodySource> source;
  Spawn spawn;
};

struct VexaroBodyStream {
  GInputStream parent_instance;
  BodyStreamState* state;
};

struct VexaroBodyStreamClass {
  GInputStreamClass parent_class;
};

GType vexaro_body_stream_get_type();
#define VEXARO_BODY_STREAM(o) (G_TYPE_CHECK_INSTANCE_CAST((o), vexaro_body_stream_get_type(), VexaroBodyStream))

G_DEFINE_TYPE(VexaroBodyStream, vexaro_body_stream, G_TYPE_INPUT_STREAM)

Result<std::size_t> read_into(BodyStreamState& state, void* buffer, gsize count) {
  try {
    return read_body_chunk(*state.source, static_cast<char*>(buffer), count);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

// A reader that waits: the source is read on the calling thread.
gssize vexaro_body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  auto n = read_into(*VEXARO_BODY_STREAM(stream)->state, buffer, count);
  if (!n) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", n.error().c_str());
    return -1;
  }
  return static_cast<gssize>(*n);
}

// WebKit's reads: on a worker, never on the main thread.
void vexaro_body_stream_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                            GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  BodyStreamState* state = VEXARO_BODY_STREAM(stream)->state;
  // The task holds the stream, and the stream the state, until the task has returned.
  state->spawn([task, state, buffer, count] {
    if (!g_task_return_error_if_cancelled(task)) {
      auto n = read_into(*state, buffer, count);
      if (n)
        g_task_return_int(task, static_cast<gssize>(*n));
      else
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", n.error().c_str());
    }
    g_object_unref(task);
  });
}

gssize vexaro_body_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void vexaro_body_stream_finalize(GObject* object) {
  delete VEXARO_BODY_STREAM(object)->state;
  G_OBJECT_CLASS(vexaro_body_stream_parent_class)->finalize(object);
}

void vexaro_body_stream_class_init(VexaroBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = vexaro_body_stream_finalize;
  auto* stream_class = G_INPUT_STREAM_CLASS(klass);
  stream_class->read_fn = vexaro_body_stream_read;
  stream_class->read_async = vexaro_body_stream_read_async;
  stream_class->read_finish = vexaro_body_stream_read_finish;
}

void vexaro_body_stream_init(VexaroBodyStream* self) { self->state = nullptr; }

}  // namespace

GInputStream* body_stream_new(std::shared_ptr<BodySource> source, Spawn spawn) {
  auto* stream = VEXARO_BODY_STREAM(g_object_new(vexaro_body_stream_get_type(), nullptr));
  stream->state = new BodyStreamState{std::move(source), std::move(spawn)};
  return G_INPUT_STREAM(stream);
}

}  // namespace vexaro::fw::gtk
