#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vexaro {

// Fills `out` from the system's cryptographic generator.
void random_bytes(std::span<std::uint8_t> out);

// `bytes` random bytes from the system's cryptographic generator, as lower-case hex.
std::string random_hex(std::size_t bytes);

// Compares two texts in time independent of where they differ.
bool constant_time_equals(const std::string& a, const std::string& b);

}  // namespace vexaro
