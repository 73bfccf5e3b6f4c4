#include "framework/gtk/body_stream.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexaro::fw::gtk {
namespace {

// A read of WebKit's that found the buffer empty, answered by the worker.
struct PendingRead {
  GTask* task;
  char* buffer;
  gsize count;
};

// What a read gives: bytes (0 at the end of the body) or the source's error.
struct Outcome {
  gssize bytes = 0;
  std::optional<std::string> error;
};

// The buffer between the worker that reads the source and the stream's readers. Shared
// by the stream and the worker's job, which may outlive the stream by one source read.
struct ReadAhead {
  std::shared_ptr<BodySource> source;
  Spawn spawn;
  std::mutex mutex;
  std::condition_variable changed;       // wakes a reader that waits (the blocking read)
  std::deque<std::vector<char>> chunks;  // read from the source, not yet taken
  std::size_t front_taken = 0;           // bytes of chunks.front() already taken
  std::size_t buffered = 0;              // bytes in `chunks` not yet taken
  std::vector<char> spare;               // a taken chunk's storage, for the next read
  bool filling = false;                  // the worker's job runs
  bool ended = false;                    // the source is at its end
  std::optional<std::string> error;      // the source failed
  bool closed = false;                   // nobody reads any more
  std::optional<PendingRead> pending;

  // Whether a job should start now to fill the buffer; marks it started.
  bool start_filling_locked() {
    if (filling || ended || error || closed || buffered + kBodyChunkSize > kBodyReadAhead) return false;
    filling = true;
    return true;
  }

  // Takes up to `count` buffered bytes; at the end of what was read, the end or the error.
  Outcome take_locked(char* buffer, gsize count) {
    std::size_t copied = 0;
    while (copied < count && !chunks.empty()) {
      std::vector<char>& front = chunks.front();
      const std::size_t n = std::min<std::size_t>(count - copied, front.size() - front_taken);
      std::memcpy(buffer + copied, front.data() + front_taken, n);
      copied += n;
      front_taken += n;
      buffered -= n;
      if (front_taken == front.size()) {
        if (spare.empty()) spare = std::move(front);
        chunks.pop_front();
        front_taken = 0;
      }
    }
    if (copied > 0 || !error) return {static_cast<gssize>(copied), std::nullopt};
    return {-1, error};
  }
};

void start_filling(const std::shared_ptr<ReadAhead>& ahead);

Result<std::size_t> read_source(BodySource& source, char* buffer, std::size_t capacity) {
  try {
    return read_body_chunk(source, buffer, capacity);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

// Ends a read of WebKit's with its outcome (on any thread; GIO calls back on the main one).
void complete(GTask* task, const Outcome& outcome) {
  if (!g_task_return_error_if_cancelled(task)) {
    if (outcome.error)
      g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", outcome.error->c_str());
    else
      g_task_return_int(task, outcome.bytes);
  }
  g_object_unref(task);
}

// The worker's job: reads the source until the buffer is full, the body ends or fails, or
// the stream is gone; answers a read that waits as soon as there is something for it.
void fill(const std::shared_ptr<ReadAhead>& ahead) {
  std::vector<char> chunk;
  for (;;) {
    {
      std::lock_guard lock(ahead->mutex);
      if (ahead->closed || ahead->ended || ahead->error || ahead->buffered + kBodyChunkSize > kBodyReadAhead) {
        ahead->filling = false;
        return;
      }
      chunk = std::move(ahead->spare);
      ahead->spare.clear();
    }
    chunk.resize(kBodyChunkSize);
    auto n = read_source(*ahead->source, chunk.data(), chunk.size());
    std::optional<PendingRead> answered;
    Outcome outcome;
    {
      std::lock_guard lock(ahead->mutex);
      if (!n) {
        ahead->error = n.error();
      } else if (*n == 0) {
        ahead->ended = true;
      } else {
        chunk.resize(*n);
        ahead->buffered += *n;
        ahead->chunks.push_back(std::move(chunk));
      }
      chunk = {};
      if (ahead->pending) {
        answered = ahead->pending;
        ahead->pending.reset();
        outcome = ahead->take_locked(answered->buffer, answered->count);
      }
    }
    ahead->changed.notify_all();
    if (answered) complete(answered->task, outcome);
  }
}

void start_filling(const std::shared_ptr<ReadAhead>& ahead) {
  ahead->spawn([ahead] { fill(ahead); });
}

struct VexaroBodyStream {
  GInputStream parent_instance;
  std::shared_ptr<ReadAhead>* ahead;
};

struct VexaroBodyStreamClass {
  GInputStreamClass parent_class;
};

GType vexaro_body_stream_get_type();
#define VEXARO_BODY_STREAM(o) (G_TYPE_CHECK_INSTANCE_CAST((o), vexaro_body_stream_get_type(), VexaroBodyStream))

G_DEFINE_TYPE(VexaroBodyStream, vexaro_body_stream, G_TYPE_INPUT_STREAM)

const std::shared_ptr<ReadAhead>& ahead_of(GInputStream* stream) { return *VEXARO_BODY_STREAM(stream)->ahead; }

// A reader that waits (off the main thread): for the worker when the buffer is empty.
gssize vexaro_body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  const auto& ahead = ahead_of(stream);
  std::unique_lock lock(ahead->mutex);
  for (;;) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    if (ahead->buffered > 0 || ahead->ended || ahead->error) {
      const Outcome outcome = ahead->take_locked(static_cast<char*>(buffer), count);
      const bool start = ahead->start_filling_locked();
      lock.unlock();
      if (start) start_filling(ahead);
      if (outcome.error) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", outcome.error->c_str());
        return -1;
      }
      return outcome.bytes;
    }
    if (ahead->start_filling_locked()) {
      lock.unlock();
      start_filling(ahead);
      lock.lock();
      continue;
    }
    ahead->changed.wait(lock);
  }
}

// WebKit's reads, on the main thread: from the buffer at once, or, when it is empty, as
// soon as the worker has read the next chunk.
// The answer comes back at the default priority, not WebKit's lower I/O one: in a program
// with pages and windows busy on the main loop, a body answered at idle priority would
// wait behind all of them between every 8 KiB.
void vexaro_body_stream_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                                   GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  const auto& ahead = ahead_of(stream);
  std::unique_lock lock(ahead->mutex);
  std::optional<Outcome> outcome;
  if (ahead->buffered > 0 || ahead->ended || ahead->error)
    outcome = ahead->take_locked(static_cast<char*>(buffer), count);
  else
    ahead->pending = PendingRead{task, static_cast<char*>(buffer), count};
  const bool start = ahead->start_filling_locked();
  lock.unlock();
  if (start) start_filling(ahead);
  if (outcome) complete(task, *outcome);
}

gssize vexaro_body_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean vexaro_body_stream_close(GInputStream* stream, GCancellable*, GError**) {
  const auto& ahead = ahead_of(stream);
  std::lock_guard lock(ahead->mutex);
  ahead->closed = true;
  ahead->chunks.clear();
  ahead->buffered = 0;
  return TRUE;
}

void vexaro_body_stream_finalize(GObject* object) {
  auto* self = VEXARO_BODY_STREAM(object);
  {
    std::lock_guard lock((*self->ahead)->mutex);
    (*self->ahead)->closed = true;
  }
  delete self->ahead;
  G_OBJECT_CLASS(vexaro_body_stream_parent_class)->finalize(object);
}

void vexaro_body_stream_class_init(VexaroBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = vexaro_body_stream_finalize;
  auto* stream_class = G_INPUT_STREAM_CLASS(klass);
  stream_class->read_fn = vexaro_body_stream_read;
  stream_class->read_async = vexaro_body_stream_read_async;
  stream_class->read_finish = vexaro_body_stream_read_finish;
  stream_class->close_fn = vexaro_body_stream_close;
}

void vexaro_body_stream_init(VexaroBodyStream* self) { self->ahead = nullptr; }

}  // namespace

GInputStream* body_stream_new(std::shared_ptr<BodySource> source, Spawn spawn) {
  auto* stream = VEXARO_BODY_STREAM(g_object_new(vexaro_body_stream_get_type(), nullptr));
  auto ahead = std::make_shared<ReadAhead>();
  ahead->source = std::move(source);
  ahead->spawn = std::move(spawn);
  {
    std::lock_guard lock(ahead->mutex);
    ahead->start_filling_locked();
  }
  start_filling(ahead);
  stream->ahead = new std::shared_ptr<ReadAhead>(std::move(ahead));
  return G_INPUT_STREAM(stream);
}

}  // namespace vexaro::fw::gtk
