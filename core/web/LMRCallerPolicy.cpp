/*
 * Judges addresses against the application's rules. The static checks work from their arguments
 * alone, while `documentMayCall` first weighs the document's origin and then passes to
 * `urlMayCall`, which remembers the answers of `mayCall`. Whatever cannot be parsed, or matches no
 * rule, is refused.
 */
#include "core/web/LMRCallerPolicy.h"

#include <algorithm>

#include "core/engine/KWPathUtil.h"
#include "core/web/LMRBrowserPageParts.h"
#include "platform/foundation/URL.h"

using browserpage::startsWith;

bool LMRCallerPolicy::mayCall(const std::string& url, const Rules& rules, bool coreHTML) {
  // Twelve characters cover the longest scheme tested, so a long address is not lowered whole.
  std::string l = vor::asciiLower(url.substr(0, 12));
  if (startsWith(l, "file:")) {
    if (rules.wwwPath.empty()) return false;
    auto u = vor::URL::parse(url);
    auto path = u ? u->filePath() : std::nullopt;
    // Needs a local path inside the folder; an address that yields none is refused.
    return path && KWPathUtil::isInsideFolder(*path, rules.wwwPath);
  }
  if (startsWith(l, "http://") || startsWith(l, "https://")) {
    auto u = vor::URL::parse(url);
    if (!u || !u->host) return false;
    std::string host = vor::asciiLower(*u->host);
    // Entries compare exactly. A document on host "app" at port 8443 over https matches "app" and
    // "app:8443", but not "app:9000"; an entry without a port therefore admits every port.
    std::string hostPort = u->port ? host + ":" + std::to_string(*u->port) : host;
    std::string scheme = startsWith(l, "https://") ? "https://" : "http://";
    // A host named bare is https only: plain http is open to anyone on the path.
    return std::any_of(rules.hosts.begin(), rules.hosts.end(), [&](const std::string& h) {
      return h == scheme + host || h == scheme + hostPort || (scheme == "https://" && (h == host || h == hostPort));
    });
  }
  return coreHTML && url == "about:blank";
}

bool LMRCallerPolicy::mayNavigate(const std::string& url, const Rules& rules) {
  // about: documents hold nothing from outside the page.
  return mayCall(url, rules, false) || startsWith(vor::asciiLower(url.substr(0, 6)), "about:");
}

bool LMRCallerPolicy::isFileAddress(const std::string& url) {
  return startsWith(vor::asciiLower(url.substr(0, 5)), "file:");
}

bool LMRCallerPolicy::mayReadFile(const std::string& url, const std::vector<std::string>& readRoots) {
  auto u = vor::URL::parse(url);
  auto path = u ? u->filePath() : std::nullopt;
  return path && KWPathUtil::allowsReadPathIn(*path, readRoots);
}

std::string LMRCallerPolicy::refusal(const std::string& url) {
  return "a page at \"" + url + "\" is not the application's; its feature calls are refused";
}

bool LMRCallerPolicy::urlMayCall(const std::string& url, bool mainFrame) const {
  // Answered before the lookup because it depends on the frame and on `coreHTML_`, which can
  // change; remembered verdicts depend on the address and `rules_` alone.
  if (url == "about:blank") return mainFrame && coreHTML_;
  auto known = verdicts_.find(url);
  if (known != verdicts_.end()) return known->second;
  bool ok = mayCall(url, rules_, false);
  // Forgetting is harmless, as a verdict is worked out again from the same rules. The map changes
  // even in this const method, so callers need the owner's lock.
  if (verdicts_.size() > kRememberedVerdicts) verdicts_.clear();
  verdicts_[url] = ok;
  return ok;
}

bool LMRCallerPolicy::documentMayCall(const std::string& url, bool mainFrame, bool opaqueOrigin) const {
  // The address is not enough: a sandboxed frame at the application's address has an
  // opaque origin. The core's own HTML (about:blank) has one too.
  if (opaqueOrigin && !(mainFrame && url == "about:blank")) return false;
  return urlMayCall(url, mainFrame);
}
