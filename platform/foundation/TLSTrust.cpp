#include "platform/foundation/TLSTrust.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstdlib>

namespace vor {

namespace {

// Set up once, on the main thread, as the base library loads: curl's global set-up is
// not a worker's to do on the side, and OpenSSL must not free its state in an exit
// handler while a pool thread may still be inside a request (the pool's threads are not
// joined at exit).
[[maybe_unused]] const bool networkLibrariesSetUp = [] {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}();

std::string variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

TLSTrust tlsTrust() {
  // The curl tool's reading: its own variable wins over OpenSSL's pair.
  if (std::string bundle = variable("CURL_CA_BUNDLE"); !bundle.empty()) return {bundle, {}};
  return {variable("SSL_CERT_FILE"), variable("SSL_CERT_DIR")};
}

void applyTLSTrust(void* easy, const TLSTrust& trust) {
  CURL* e = static_cast<CURL*>(easy);
  if (!trust.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, trust.caFile.c_str());
  if (!trust.caPath.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, trust.caPath.c_str());
}

}  // namespace vor
