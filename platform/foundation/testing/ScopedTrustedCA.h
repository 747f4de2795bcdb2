// A test's trust in its own HTTPS peers, given the way a user of the program gives it:
// through the standard variables (TLSTrust.h). While it lives, SSL_CERT_FILE names the
// file given to `trust` (none: the system's authorities) and the other variables are
// unset; it puts all three back when it goes.
//
// Threads: the test's; set before the requests that should see it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vor {

class ScopedTrustedCA {
 public:
  ScopedTrustedCA() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  explicit ScopedTrustedCA(const std::string& caFile) : ScopedTrustedCA() { trust(caFile); }
  ~ScopedTrustedCA() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ScopedTrustedCA(const ScopedTrustedCA&) = delete;
  ScopedTrustedCA& operator=(const ScopedTrustedCA&) = delete;

  // "" leaves the system's authorities.
  void trust(const std::string& caFile) {
    if (caFile.empty()) {
      ::unsetenv("SSL_CERT_FILE");
    } else {
      ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    }
  }

 private:
  static constexpr const char* kNames[] = {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace vor
