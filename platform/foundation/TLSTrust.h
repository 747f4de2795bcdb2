// The authorities every HTTPS client of the program trusts (the URL session, the core's
// connection and image loader, the media inputs). As curl and OpenSSL users expect, the
// standard environment variables choose them: CURL_CA_BUNDLE (a file) first, else
// SSL_CERT_FILE (a file) and SSL_CERT_DIR (a folder of hashed certificates); without
// them, the system's. Each takes the place of its own default (the bundle, or the
// folder), as it does for curl and OpenSSL. Verification itself is never turned off.
//
// The media inputs' TLS takes a file only: SSL_CERT_DIR alone leaves them with the
// system's authorities.
//
// Threads: any. The environment is read at each call; a client reads it as it starts a
// request, so a test sets the variables before its requests.
#pragma once

#include <string>

namespace vor {

struct TLSTrust {
  std::string caFile;  // empty: the system's bundle
  std::string caPath;  // empty: the system's folder
};

TLSTrust tlsTrust();

// Applies `trust` to a libcurl easy handle (a `CURL*`).
void applyTLSTrust(void* easy, const TLSTrust& trust);

}  // namespace vor
