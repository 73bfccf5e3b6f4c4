// Packs files into sources that link them into the program: the one way the program
// carries bytes from files (cmake/embed.cmake drives it).
//
//   pack_assets table OUT_BASE DIST_DIR
//     Every file under DIST_DIR becomes one entry of vexaro::generated::asset_table(): its
//     path with a leading "/", its bytes as one bare Brotli stream. Entries are sorted by
//     path (the table binary-searches); the table also lists the content-security-policy
//     hash of every .js file.
//
//   pack_assets scripts OUT_BASE NAME=FILE...
//     Each FILE's text becomes std::string_view vexaro::generated::NAME_script().
//
//   pack_assets bytes OUT_BASE QUALIFIED_NAME=FILE...
//     Each FILE's bytes become std::span<const std::uint8_t> QUALIFIED_NAME(), a function
//     in a namespace (vexaro::auth::sign_in_logo_png) that the owner's header declares.
//
// All write OUT_BASE.bin (the bytes), OUT_BASE.S (which pulls the bytes in with
// .incbin, so no giant array literal has to be compiled) and OUT_BASE.cpp (the index).
// A file whose content is unchanged is not rewritten, so nothing downstream rebuilds.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Files above this size are compressed at quality 9 instead of 11: the best setting
// costs minutes on multi-megabyte scripts for a percent or two.
constexpr std::size_t kLargeFile = std::size_t{1} << 20;

struct PackedFile {
  std::string path;  // "/assets/index-abc.js"
  fs::path source;
  std::string compressed;
  std::size_t raw_size = 0;
  std::string script_hash;  // "'sha256-…'" for .js files, else empty
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + file.string());
  return std::move(bytes).str();
}

void write_if_changed(const fs::path& file, const std::string& content) {
  std::error_code ec;
  if (fs::exists(file, ec) && fs::file_size(file, ec) == content.size() && read_file(file) == content) return;
  const fs::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, file);
}

std::string brotli_compress(const std::string& raw) {
  const int quality = raw.size() > kLargeFile ? 9 : BROTLI_MAX_QUALITY;
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()), '\0');
  if (out.empty()) out.resize(16);  // the bound is 0 only for impossibly large inputs
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int digest_size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr))
    throw std::runtime_error("sha256 failed");
  unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(length)) + "'";
}

// A C++ string literal for arbitrary bytes.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
  }
  return out + "\"";
}

// A string for the assembler's .incbin directive.
std::string asm_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string blob_symbol(const fs::path& out_base) {
  std::string symbol = "vexaro_";
  for (char c : out_base.filename().string()) symbol += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return symbol + "_blob";
}

// OUT_BASE.bin and OUT_BASE.S; returns the symbol of the bytes.
std::string write_blob(const fs::path& out_base, const std::string& blob) {
  const fs::path bin = out_base.string() + ".bin";
  const std::string symbol = blob_symbol(out_base);
  write_if_changed(bin, blob);
  std::ostringstream s;
  s << "/* Generated by pack_assets; do not edit. */\n"
    << "\t.section .rodata\n"
    << "\t.balign 16\n"
    << "\t.globl " << symbol << "\n"
    << "\t.hidden " << symbol << "\n"
    << "\t.type " << symbol << ", %object\n"
    << symbol << ":\n"
    << "\t.incbin " << asm_string(fs::absolute(bin).string()) << "\n"
    << "\t.byte 0\n"  // keeps the symbol valid when there are no bytes at all
    << "\t.size " << symbol << ", . - " << symbol << "\n"
    << "\t.section .note.GNU-stack,\"\",%progbits\n";
  write_if_changed(out_base.string() + ".S", s.str());
  return symbol;
}

std::vector<PackedFile> collect(const fs::path& dist) {
  if (!fs::is_directory(dist)) throw std::runtime_error(dist.string() + " is not a directory");
  std::vector<PackedFile> files;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    PackedFile file;
    file.path = "/" + item.path().lexically_relative(dist).generic_string();
    file.source = item.path();
    files.push_back(std::move(file));
  }
  if (files.empty()) throw std::runtime_error(dist.string() + " holds no files");
  std::sort(files.begin(), files.end(), [](const PackedFile& a, const PackedFile& b) { return a.path < b.path; });
  return files;
}

void compress_all(std::vector<PackedFile>& files) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      try {
        PackedFile& file = files[i];
        const std::string raw = read_file(file.source);
        file.raw_size = raw.size();
        file.compressed = brotli_compress(raw);
        if (file.path.ends_with(".js")) file.script_hash = csp_hash(raw);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

void pack_table(const fs::path& dist, const fs::path& out_base) {
  std::vector<PackedFile> files = collect(dist);
  compress_all(files);

  std::string blob;
  std::vector<std::size_t> offsets;
  for (const auto& file : files) {
    offsets.push_back(blob.size());
    blob += file.compressed;
  }
  const std::string symbol = write_blob(out_base, blob);

  std::ostringstream cpp;
  cpp << "// Generated by pack_assets from the page's build output; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      << "#include \"framework/embedded.h\"\n\n"
      << "extern \"C\" const std::uint8_t " << symbol << "[];\n\n"
      << "namespace vexaro::generated {\nnamespace {\n\n"
      << "const fw::AssetEntry kEntries[] = {\n";
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    cpp << "    {" << cpp_literal(file.path) << ", " << symbol << " + " << offsets[i] << ", " << file.compressed.size()
        << ", " << file.raw_size << "},\n";
    if (!file.script_hash.empty()) hashes.push_back(file.script_hash);
  }
  cpp << "};\n\n";
  if (hashes.empty()) {
    cpp << "constexpr std::span<const std::string_view> kScriptHashes;\n";
  } else {
    cpp << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& hash : hashes) cpp << "    " << cpp_literal(hash) << ",\n";
    cpp << "};\n";
  }
  cpp << "\n}  // namespace\n\n"
      << "const fw::AssetTable& asset_table() {\n"
      << "  static const fw::AssetTable table(kEntries, kScriptHashes);\n"
      << "  return table;\n"
      << "}\n\n"
      << "}  // namespace vexaro::generated\n";
  write_if_changed(out_base.string() + ".cpp", cpp.str());
}

bool valid_script_name(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '_'; });
}

void pack_scripts(const fs::path& out_base, const std::vector<std::string>& specs) {
  struct Script {
    std::string name;
    std::size_t offset;
    std::size_t size;
  };
  std::vector<Script> scripts;
  std::string blob;
  for (const auto& spec : specs) {
    const auto eq = spec.find('=');
    const std::string name = spec.substr(0, eq);
    if (eq == std::string::npos || !valid_script_name(name))
      throw std::runtime_error("expected NAME=FILE with NAME in [a-z0-9_], got " + spec);
    const std::string text = read_file(spec.substr(eq + 1));
    scripts.push_back({name, blob.size(), text.size()});
    blob += text;
  }
  const std::string symbol = write_blob(out_base, blob);

  std::ostringstream cpp;
  cpp << "// Generated by pack_assets from the built page scripts; do not edit.\n"
      << "#include <cstdint>\n#include <string_view>\n\n"
      << "#include \"framework/embedded.h\"\n\n"
      << "extern \"C\" const std::uint8_t " << symbol << "[];\n\n"
      << "namespace vexaro::generated {\n";
  for (const auto& s : scripts) {
    cpp << "\nstd::string_view " << s.name << "_script() {\n"
        << "  return {reinterpret_cast<const char*>(" << symbol << ") + " << s.offset << ", " << s.size << "};\n"
        << "}\n";
  }
  cpp << "\n}  // namespace vexaro::generated\n";
  write_if_changed(out_base.string() + ".cpp", cpp.str());
}

// "vexaro::auth::sign_in_logo_png": at least one namespace, every part in [a-z0-9_].
bool valid_qualified_name(const std::string& name) {
  std::size_t parts = 0;
  for (std::size_t start = 0;;) {
    const auto sep = name.find("::", start);
    if (!valid_script_name(name.substr(start, sep - start))) return false;
    ++parts;
    if (sep == std::string::npos) break;
    start = sep + 2;
  }
  return parts >= 2;
}

void pack_bytes(const fs::path& out_base, const std::vector<std::string>& specs) {
  struct Entry {
    std::string ns, name;
    std::size_t offset, size;
  };
  std::vector<Entry> entries;
  std::string blob;
  for (const auto& spec : specs) {
    const auto eq = spec.find('=');
    const std::string qualified = spec.substr(0, eq);
    if (eq == std::string::npos || !valid_qualified_name(qualified))
      throw std::runtime_error("expected NAMESPACE::NAME=FILE with every part in [a-z0-9_], got " + spec);
    const std::string bytes = read_file(spec.substr(eq + 1));
    const auto last = qualified.rfind("::");
    // Aligned like the blob, so that the bytes of each entry may be read as wider units.
    blob.resize((blob.size() + 15) / 16 * 16, '\0');
    entries.push_back({qualified.substr(0, last), qualified.substr(last + 2), blob.size(), bytes.size()});
    blob += bytes;
  }
  const std::string symbol = write_blob(out_base, blob);

  std::ostringstream cpp;
  cpp << "// Generated by pack_assets; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n\n"
      << "extern \"C\" const std::uint8_t " << symbol << "[];\n";
  for (const auto& e : entries) {
    cpp << "\nnamespace " << e.ns << " {\n"
        << "std::span<const std::uint8_t> " << e.name << "() { return {" << symbol << " + " << e.offset << ", "
        << e.size << "}; }\n"
        << "}  // namespace " << e.ns << "\n";
  }
  write_if_changed(out_base.string() + ".cpp", cpp.str());
}

int usage() {
  std::cerr << "usage: pack_assets table OUT_BASE DIST_DIR\n"
               "       pack_assets scripts OUT_BASE NAME=FILE...\n"
               "       pack_assets bytes OUT_BASE NAMESPACE::NAME=FILE...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "table") {
      pack_table(args[2], args[1]);
      return 0;
    }
    if (args.size() >= 2 && args[0] == "scripts") {
      pack_scripts(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
      return 0;
    }
    if (args.size() >= 2 && args[0] == "bytes") {
      pack_bytes(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
      return 0;
    }
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "pack_assets: " << e.what() << "\n";
    return 1;
  }
}
