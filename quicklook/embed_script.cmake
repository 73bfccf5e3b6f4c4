# Writes a C++ source that holds the bytes of INPUT as the function NAME() of
# namespace vexaro::quicklook, returning them as a std::string_view.
#   cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed_script.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace vexaro::quicklook {
namespace {
const unsigned char kBytes[] = {${bytes}};
}  // namespace

std::string_view ${NAME}() { return {reinterpret_cast<const char*>(kBytes), sizeof kBytes}; }

}  // namespace vexaro::quicklook
")
