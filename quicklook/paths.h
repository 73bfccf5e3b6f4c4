#pragma once
// Small path and text helpers shared by the controller and the scheme handler.
#include <cstdint>
#include <string>
#include <string_view>

namespace vexaro::quicklook {

// The last path component's extension: after its last ".", empty for a component without
// one or whose only "." comes first (".glb"). Not lower-cased.
std::string path_extension(std::string_view path);

// Full Unicode lower-casing of UTF-8 text; text that is not UTF-8 comes back unchanged.
std::string lowercase(std::string_view text);

// The absolute path with "." and ".." components and repeated or trailing slashes removed,
// as text: no link is followed.
std::string standardize_path(std::string_view path);

// The path's last component ("c.glb" for "/a/b/c.glb").
std::string last_component(std::string_view path);

// The file's size in bytes, following links; 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::string& path);

}  // namespace vexaro::quicklook
