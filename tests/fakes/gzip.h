/*
 * Runs one zlib deflate pass over a byte vector, into a buffer sized up front with deflateBound
 * and then trimmed to the bytes produced.
 */
#pragma once
// Gzip-compresses bytes in memory, for test fixtures and benchmarks.
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace vexaro::testing {

inline std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& data, int level = Z_BEST_SPEED) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer.
  deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&zs, data.size()) + 32);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace vexaro::testing
