#include "platform/foundation/TLSTrust.h"

#include <curl/curl.h>

#include <cstdlib>

namespace vor {

namespace {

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
