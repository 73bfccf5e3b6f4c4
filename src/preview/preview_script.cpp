// The preview description a preview tab's page reads at document start: a fixed page
// script with the file's details as JSON. Apart from previewable.cpp so that the headless
// builds that never run pages (the fuzz targets) need no page scripts.
#include <system_error>

#include "framework/embedded.h"
#include "framework/json.h"
#include "framework/page_script.h"
#include "preview/previewable.h"
#include "support/unicode.h"
#include "support/url.h"

namespace vexaro::preview {

std::string build_quicklook_script(const std::filesystem::path& path, const std::optional<std::string>& file_url) {
  const std::string name = preview_file_name(path);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  json info = json::object();
  info["fileName"] = name;
  info["filePath"] = to_valid_utf8(path.native());
  info["fileSize"] = ec ? 0 : static_cast<std::uint64_t>(size);
  const std::string encoded =
      file_url ? *file_url : "/__previewed__/" + percent_encode(name, PercentEncodeSet::Unreserved);
  // Every text here is UTF-8 (the name and path made so, the address percent-encoded), so
  // the arguments always encode.
  return fw::script_with_arguments(generated::preview_info_script(),
                                   {{"__VEXARO_PREVIEW_FILE__", std::move(info)}, {"__VEXARO_PREVIEW_FILE_URL__", encoded}})
      .value();
}

}  // namespace vexaro::preview
