// The program's one HTTPS client (libcurl): every download and lookup of the
// program goes through it, so they all share the same safety rules:
//  - https only, also for every redirect (at most 10);
//  - certificate and host name checks always on; the trusted CA bundle is
//    the system's unless Options::caFile names another (tests use a test CA);
//  - the program's user agent;
//  - a cap on the body size, checked while it arrives;
//  - one time limit for the whole exchange.
// Download additionally checks the status (other than 200: "HTTP <code>")
// and the SHA-256 digest before the file is put in place by rename; its
// temporary file is gone on every path.
//
// Thread contract: any thread except audio threads; each call blocks for the
// whole exchange and shares nothing with other calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stop_token>
#include <string>

#include "base/result.h"

namespace base::https {

struct Options {
  std::string caFile;                      // PEM file of CAs to trust; empty: the system's
  long timeoutSeconds = 300;               // the whole exchange, redirects and body included
  std::uint64_t maxBytes = 16u << 20;      // larger bodies fail
  std::stop_token stop;                    // a requested stop ends the exchange: "cancelled"
};

struct Response {
  long status = 0;
  std::string body;
};

// GET into memory; the status is answered, not judged. Errors: "not an https
// address: <url>", "answer larger than <n> bytes", or the transport's text.
Result<Response> Get(const std::string& url, const Options& o);

struct DownloadOptions : Options {
  std::string sha256;  // expected digest, lower- or upper-case hex; empty: not checked
  mode_t mode = 0644;
};

// GET into the file `dest` (its folder must exist). Errors as Get, plus
// "HTTP <code>" for a status other than 200 and "SHA-256 mismatch: expected
// <hex>, got <hex>"; on any error `dest` is untouched.
Result<> Download(const std::string& url, const std::string& dest, const DownloadOptions& o);

}  // namespace base::https
