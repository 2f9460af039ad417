/*
 * Runs HTTPS GET requests through libcurl and hands the body, piece by piece, to a Sink callback.
 * perform builds one easy handle per call with https-only schemes for the address and every
 * redirect, peer and host checks, a timeout and a byte cap, then turns curl's outcome and the
 * Transfer flags into an error or the final status. Get gathers the pieces into a Response;
 * Download hashes each piece with SHA-256 while writing it to an AtomicFile, and commits only
 * after status 200 and a matching digest.
 */
#include "base/https.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/atomic_file.h"
#include "base/version.h"

namespace base::https {

namespace {

bool isHttps(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  return std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// A body piece; false stops the transfer.
using Sink = std::function<bool(std::string_view)>;

// State for one perform call, shared by onBody and onProgress; it lives on perform's stack, so the
// callbacks only use it during curl_easy_perform. The two flags tell perform why a callback
// answered 0.
struct Transfer {
  const Sink* sink;
  std::uint64_t max;
  std::stop_token stop;
  std::uint64_t got = 0;
  bool tooLarge = false;
  bool sinkFailed = false;
};

// Called by the transfer about once a second and on every piece: non-zero
// aborts it.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->got += len;
  // Checked before the sink sees the piece, so a sink never gets bytes past max: with max 10 and
  // two pieces of 6, got reaches 12 on the second and it is refused.
  if (t->got > t->max) {
    t->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  if (!(*t->sink)(std::string_view(data, len))) {
    t->sinkFailed = true;
    return 0;
  }
  return len;
}

// Runs one GET through `sink`; answers the final status.
Result<long> perform(const std::string& url, const Options& o, const Sink& sink) {
  if (!isHttps(url)) return errorf("not an https address: {}", quote(url));
  static std::once_flag once;
  // Runs libcurl's global setup once per process, before the first handle is made, whichever
  // thread asks first.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return Error{"cannot start an HTTPS client"};
  char errbuf[CURL_ERROR_SIZE] = {};
  Transfer t{&sink, o.maxBytes, o.stop};
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // A redirect to any other scheme makes the transfer fail with CURLE_UNSUPPORTED_PROTOCOL,
  // reported below with the target address.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, o.caFile.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, o.timeoutSeconds);
  // Keeps libcurl from using signals for its timeout, since requests run on ordinary threads of
  // the program.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Lets libcurl refuse a body whose announced length is already over the cap; onBody still counts
  // bytes of bodies sent without a length.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.maxBytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // The progress callback is installed only when a stop can actually be requested.
  if (o.stop.stop_possible()) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode rc = curl_easy_perform(h);
  // Size is checked first, because onBody's refusal otherwise surfaces as a plain write error.
  if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    return errorf("answer larger than {} bytes", o.maxBytes);
  }
  if (t.sinkFailed) return Error{"write failed"};
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Error{"cancelled"};
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    // Only a redirect gets here: the first address was checked above.
    char* to = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &to);
    return errorf("not an https address: {}", quote(to != nullptr ? to : ""));
  }
  // errbuf holds libcurl's detailed text when it was filled; otherwise the generic text for the
  // code.
  if (rc != CURLE_OK) return Error{errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc)};
  long status = 0;
  // After redirects this is the status of the last response.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Two lowercase hex digits per byte, high nibble first: 0xA5 gives "a5".
std::string hex(const unsigned char* p, unsigned n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

Result<Response> Get(const std::string& url, const Options& o) {
  Response r;
  // The body stays within o.maxBytes because onBody refuses any piece past it.
  const Sink sink = [&r](std::string_view piece) {
    r.body.append(piece);
    return true;
  };
  auto status = perform(url, o, sink);
  if (!status) return status.error();
  r.status = *status;
  return r;
}

Result<> Download(const std::string& url, const std::string& dest, const DownloadOptions& o) {
  auto file = AtomicFile::Create(dest, o.mode);
  if (!file) return file.error();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The file and the digest context both exist before any request is made, so a bad destination
  // fails without network traffic.
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Error{"SHA-256 unavailable"};
  // The body goes to the temporary file, which is dropped (and removed)
  // unless status and digest are right; `dest` is only ever renamed over.
  std::optional<Error> writeError;
  const Sink sink = [&](std::string_view piece) {
    EVP_DigestUpdate(md.get(), piece.data(), piece.size());
    if (auto w = (*file)->Write(piece); !w) {
      writeError = w.error();
      return false;
    }
    return true;
  };
  auto got = perform(url, o, sink);
  // Reported ahead of perform's own error, which in this case only says "write failed".
  if (writeError) return *writeError;
  if (!got) return got.error();
  // A 404 page or any other status fails here even though its body was already written.
  if (*got != 200) return errorf("HTTP {}", *got);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  if (!o.sha256.empty()) {
    const std::string actual = hex(digest, len);
    // Lowercasing the expected digest lets upper-case hex match; the message shows it lowercased
    // as well.
    if (lower(o.sha256) != actual) return errorf("SHA-256 mismatch: expected {}, got {}", lower(o.sha256), actual);
  }
  return (*file)->Commit();
}

}  // namespace base::https
