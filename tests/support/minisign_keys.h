// minisign key pairs and signatures made with Debian's minisign for tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A key pair without password in its own folder (removed with the object).
struct MinisignPair {
  std::filesystem::path dir;
  MinisignPair() {
    std::string t = (std::filesystem::temp_directory_path() / "sorv-minisign-XXXXXX").string();
    dir = ::mkdtemp(t.data());
    const std::string cmd = "minisign -G -W -p " + pub().string() + " -s " + sec().string() + " >/dev/null 2>&1";
    ok = std::system(cmd.c_str()) == 0;
  }
  ~MinisignPair() { std::filesystem::remove_all(dir); }
  std::filesystem::path pub() const { return dir / "key.pub"; }
  std::filesystem::path sec() const { return dir / "key.sec"; }
  std::string publicKey() const { return readFile(pub()); }
  // The signature text of `file` with the trusted comment; legacy or prehashed.
  std::string sign(const std::filesystem::path& file, const std::string& comment, bool legacy) const {
    const auto sig = dir / "out.minisig";
    const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec().string() + " -m " +
                            file.string() + " -x " + sig.string() + " -t '" + comment + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return readFile(sig);
  }
  bool ok = false;
};

}  // namespace testsupport
