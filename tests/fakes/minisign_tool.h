#pragma once
// Throwaway minisign keys and signatures made by the minisign tool itself, in a scratch
// directory removed when the object goes. Nothing here is ever trusted outside a test.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/base64.h"

namespace vexaro::testing {

class MinisignTool {
 public:
  struct Key {
    std::string public_file;  // the public key file's text
    std::string secret_path;
    std::string pubkey_setting;  // Base64 of the public key file, as the build setting holds it
  };

  MinisignTool() {
    char pattern[] = "/tmp/vexaro-minisign-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no scratch directory");
    dir_ = pattern;
  }
  ~MinisignTool() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  MinisignTool(const MinisignTool&) = delete;
  MinisignTool& operator=(const MinisignTool&) = delete;

  Key generate(const std::string& name) {
    const auto pub = dir_ / (name + ".pub");
    const auto sec = dir_ / (name + ".key");
    run("minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "'");
    Key key{read(pub), sec.string(), ""};
    key.pubkey_setting = base64_encode(key.public_file);
    return key;
  }

  // The signature file's text for `bytes`: prehashed ("ED") or legacy ("Ed").
  std::string sign(const Key& key, std::string_view bytes, bool legacy = false,
                   const std::string& trusted_comment = "vexaro-desktop test package") {
    const auto file = dir_ / ("signed-" + std::to_string(serial_++));
    {
      std::ofstream out(file, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + key.secret_path + "' -m '" + file.string() +
        "' -t '" + trusted_comment + "'");
    return read(file.string() + ".minisig");
  }

 private:
  static void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
      throw std::runtime_error("failed: " + command);
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
  int serial_ = 0;
};

}  // namespace vexaro::testing
