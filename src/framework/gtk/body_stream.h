#pragma once
// A GInputStream over a scheme response's body source. WebKit pulls the body through it
// in chunks; each read runs on a worker given by `spawn`, and its result comes back on
// the main thread. Memory stays bounded: a read fills WebKit's own buffer, at most
// kBodyChunkSize bytes at a time.
#include <gio/gio.h>

#include <functional>
#include <memory>

#include "framework/schemes.h"

namespace vexaro::fw::gtk {

using Spawn = std::function<void(std::function<void()>)>;

// A new stream (one reference, the caller's).
GInputStream* body_stream_new(std::shared_ptr<BodySource> source, Spawn spawn);

}  // namespace vexaro::fw::gtk
