#pragma once
// A GInputStream over a scheme response's body source. A worker given by `spawn` reads the
// source ahead of WebKit, kBodyChunkSize bytes a read, into a small buffer (at most
// kBodyReadAhead bytes); WebKit's reads, 8 KiB each, take from that buffer on the main
// thread without waiting, and only a read that finds the buffer empty waits for the
// worker. The source is never read on the main thread, and the buffer bounds the memory
// of a body however large.
#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "framework/schemes.h"

namespace vexaro::fw::gtk {

using Spawn = std::function<void(std::function<void()>)>;

// How far the worker reads ahead of WebKit, per stream.
inline constexpr std::size_t kBodyReadAhead = 4 * kBodyChunkSize;

// A new stream (one reference, the caller's). Reading ahead starts at once.
GInputStream* body_stream_new(std::shared_ptr<BodySource> source, Spawn spawn);

}  // namespace vexaro::fw::gtk
