// The previewer's scheme on arbitrary request URLs, against a small bundle made on disk.
// A request reaches either the previewed file or a file inside the bundle, never a path
// that leaves it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "check.h"
#include "quicklook/paths.h"
#include "quicklook/scheme_handler.h"
#include "support/mime_types.h"

namespace {

namespace fs = std::filesystem;

struct Bundle {
  std::string top;       // holds the bundle and the previewed file beside it
  std::string root;      // the bundle
  std::string previewed;

  Bundle() {
    std::string templ = (fs::temp_directory_path() / "vexaro-fuzz-quicklook-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(templ.data()) != nullptr);
    top = vexaro::quicklook::standardize_path(templ);
    root = top + "/bundle";
    previewed = top + "/previewed.glb";
    fs::create_directories(root + "/assets/sub");
    for (const char* name : {"/index.html", "/assets/app.js", "/assets/sub/a b.json", "/bundle-sibling"})
      std::ofstream(root + name) << "x";
    std::ofstream(top + "/bundle-outside.txt") << "x";
    std::ofstream(previewed) << "x";
  }
  ~Bundle() {
    std::error_code ignored;
    fs::remove_all(top, ignored);
  }
};

const Bundle& bundle() {
  static const Bundle made;
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ql = vexaro::quicklook;
  const std::string_view uri(reinterpret_cast<const char*>(data), size);
  const Bundle& b = bundle();
  (void)ql::remove_percent_encoding(uri);
  const auto resolved = ql::resolve(uri, b.root, b.previewed);
  if (!resolved) return 0;
  if (resolved->path == b.previewed) {
    FUZZ_CHECK(resolved->mime_type == vexaro::OCTET_STREAM);
    return 0;
  }
  const std::string& path = resolved->path;
  FUZZ_CHECK(path.rfind(b.root + "/", 0) == 0);
  FUZZ_CHECK(path.find("/../") == std::string::npos && path.find("/./") == std::string::npos);
  FUZZ_CHECK(path.find('\0') == std::string::npos);
  FUZZ_CHECK(fs::is_regular_file(path));
  return 0;
}
