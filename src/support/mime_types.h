#pragma once
// The Content-Type of a served file by its extension: one table for everything the
// launcher and the previewer serve (the player bundle's files and the previewed files).
// Standard library only, so the previewer links it too.
#include <string>
#include <string_view>

namespace vexaro {

inline constexpr std::string_view OCTET_STREAM = "application/octet-stream";

// The table lookup of an extension already lower-cased; octet-stream when no row matches.
// Every extension matches at most one row; no row matches a prefix or a suffix.
std::string mime_for_lowercase_extension(std::string_view extension);

}  // namespace vexaro
