#pragma once
// The desktop's default applications for file types, per user: which application opens a
// MIME type, and making an application that default. The one backend is GIO
// (src/framework/gio/), reading and writing the user's mimeapps.list; tests use a fake.
//
// Calls read and write files: never on the main thread.
#include <memory>
#include <optional>
#include <string>

#include "support/result.h"

namespace vexaro::fw {

class DefaultApps {
 public:
  virtual ~DefaultApps() = default;
  // The desktop-file id ("org.example.Viewer.desktop") of the application that opens the
  // MIME type; none when no application does.
  virtual std::optional<std::string> default_for_type(const std::string& mime_type) = 0;
  // Makes the application of the desktop-file id the default for the MIME type. Errors
  // carry the desktop's own description.
  virtual Result<void> set_default_for_type(const std::string& mime_type, const std::string& desktop_id) = 0;
};

// The desktop's own (GIO). Defined with the backend, which only the program links.
std::shared_ptr<DefaultApps> make_desktop_default_apps();

}  // namespace vexaro::fw
