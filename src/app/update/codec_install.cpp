/*
 * Downloads the codec archive into memory and checks its SHA-256 before anything is written. It
 * then unpacks the archive with libzip straight from the buffer, writing each regular file under
 * its base name through writeByRename. Finally the loader tries both libraries, and its errors
 * become the result when either fails; success is an empty text.
 */
#include "app/update/codec_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/update/zip_entry.h"
#include "base/ascii.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// Produces lower-case hex with two characters per byte: a SHA-256 gives 32 bytes and so 64
// characters. The caller compares these with the expected value after lowering it.
std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// Writes `data` to folder/name.tmp (0644), then renames it over folder/name.
std::string writeByRename(const fs::path& folder, const std::string& name, const std::string& data) {
  const fs::path tmp = folder / (name + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return tmp.string() + ": " + std::strerror(errno);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at done. A failed write removes the
  // temporary file.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      const std::string err = tmp.string() + ": " + std::strerror(errno);
      ::close(fd);
      fs::remove(tmp);
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  std::error_code ec;
  // The rename replaces any existing file of that name, so the folder never holds a half-written
  // library under its final name.
  fs::rename(tmp, folder / name, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return (folder / name).string() + ": " + ec.message();
  }
  return "";
}

}  // namespace

std::string installCodecs(const CodecPackage& pkg, base::https::Options http, const std::string& folder,
                          webstream::CodecLoader& loader, const CodecLimits& limits) {
  if (pkg.url.empty()) return "no package for this platform";
  // The caller's timeout and size cap are overridden with sixty seconds and limits.maxDownload.
  http.timeoutSeconds = 60;
  http.maxBytes = limits.maxDownload;
  auto got = base::https::Get(pkg.url, http);
  if (!got) return got.error().text;
  if (got->status != 200) return "HTTP " + std::to_string(got->status);
  // Nothing is written unless the archive is exactly the published one.
  if (sha256Hex(got->body) != base::asciiLower(pkg.sha256)) return "checksum mismatch";

  zip_error_t zerr;
  zip_error_init(&zerr);
  // With freep 0 the source only refers to got->body. got is declared before z, so the body
  // outlives the archive.
  zip_source_t* src = zip_source_buffer_create(got->body.data(), got->body.size(), 0, &zerr);
  zip_t* raw = src ? zip_open_from_source(src, ZIP_RDONLY, &zerr) : nullptr;
  if (raw == nullptr) {
    if (src) zip_source_free(src);
    std::string text = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return text;
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> z(raw, &zip_discard);
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.maxEntries) return "too many entries in the archive";

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return folder + ": " + ec.message();
  fs::permissions(folder, fs::perms(0755), ec);

  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    if (zip_stat_index(z.get(), i, 0, &st) != 0) return zip_strerror(z.get());
    const std::string entry = st.name ? st.name : "";
    if (entry.empty() || entry.back() == '/' || zipEntryIsLink(z.get(), i)) continue;
    // Folders inside the archive are flattened: nothing can leave the folder.
    const std::string name = entry.substr(entry.find_last_of('/') + 1);
    if (name.empty() || name.front() == '.') continue;
    // Only the declared size is checked here; the read below then requires exactly that many
    // bytes.
    if (st.size > limits.maxEntry) return entry + ": entry too large";
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(z.get(), i, 0), &zip_fclose);
    if (!f) return zip_strerror(z.get());
    std::string data(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t n = zip_fread(f.get(), data.data(), data.size());
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return entry + ": " + zip_file_strerror(f.get());
    if (auto err = writeByRename(folder, name, data); !err.empty()) return err;
  }

  const auto [opus, mp3] = loader.LoadCodecs();
  if (opus && mp3) return "";
  const auto s = loader.Codecs();
  // Joins the two messages and trims the blanks. An empty opus error and the mp3 error "missing"
  // give " missing" and then "missing"; both empty give "".
  std::string out = s.opusErr + " " + s.mp3Err;
  const auto b = out.find_first_not_of(' ');
  return b == std::string::npos ? "" : out.substr(b, out.find_last_not_of(' ') - b + 1);
}

}  // namespace app
