#pragma once
// The loopback HTTP origin that previewed video and audio files play from. WebKitGTK's
// media stack loads only blob, data, file, http and https addresses, never a custom
// scheme, so a preview tab's media file is served here instead: on 127.0.0.1 at a port
// the system chooses, started with the first media preview, under a path that holds an
// unguessable token of its tab. The path stops working (and a transfer on it stops) when
// the tab lets go of it. Answers follow the preview scheme's rules: single byte ranges
// with 206, the whole file with 200 otherwise, 404 for anything else; bodies are read
// from the file in bounded chunks.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vexaro::preview {

// One HTTP request head as the origin reads it.
struct MediaRequest {
  std::string method;
  std::string target;                // the request target as sent
  std::optional<std::string> host;   // the Host header
  std::optional<std::string> range;  // the first Range header (tabs and visible ASCII only)
};

// Reads a request head (request line and header lines, CRLF or LF, ending with an empty
// line). None when it is not a well-formed HTTP/1.x request head.
std::optional<MediaRequest> parse_media_request(std::string_view head);

class MediaOrigin {
 public:
  MediaOrigin();
  // Stops listening, ends every transfer and joins the origin's threads.
  ~MediaOrigin();
  MediaOrigin(const MediaOrigin&) = delete;
  MediaOrigin& operator=(const MediaOrigin&) = delete;

  // Serves `file` to the tab `label` under a new unguessable path, replacing what the
  // label had; starts the listener the first time. The file's absolute URL, or why the
  // origin cannot serve it.
  Result<std::string> serve(const std::string& label, const std::filesystem::path& file);
  // The label's path stops working; a transfer on it ends.
  void forget(const std::string& label);

  // "http://127.0.0.1:<port>" once started.
  std::optional<std::string> origin() const;

  // The listener, the served paths and the open connections, shared with the threads.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vexaro::preview
