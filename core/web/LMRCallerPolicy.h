// Which documents of a web view may call features, and which files its page may read: the
// caller policy of the browser page (LMRBrowserPage). The application's pages may: documents of its pages folder (file URLs
// inside `wwwPath`, links resolved), of the hosts its manifest names ("hosts"), and the
// HTML the core loaded itself (about:blank in the main frame). A document with an opaque
// origin (a sandboxed frame) never may, whatever its address.
//
// The page judges each call by the document that made it, as the browser reports it, and
// the verdict travels in the call (LMRPageCall::callerRefusal): the dispatcher refuses a
// refused caller's call before anything of it runs.
//
// What a page reads from files: every `file:` request of the page (any frame's document,
// in whatever browser process, script, style sheet, image, font, media, object) only
// where the application may read, by the same read gate as the features' reads
// (KWPathUtil: its roots, links resolved, no /proc); a `file:` address with a host, or a
// path that cannot be told, never. (XHR, fetch and workers of `file:` addresses the
// browser refuses a page itself.)
//
// Threads: none of its own; its owner keeps it under the owner's lock. The static
// functions are safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class LMRHostApp;

class LMRCallerPolicy {
 public:
  // Who may call.
  struct Rules {
    std::string wwwPath;
    // lower case: "host", "host:port" (https only), or with the scheme written out
    // ("http://host:port", "https://host")
    std::vector<std::string> hosts;
  };

  LMRCallerPolicy() = default;
  explicit LMRCallerPolicy(Rules rules) : rules_(std::move(rules)) {}

  // Whether a document at `url` may call features. `coreHTML`: the main frame shows HTML
  // the core loaded itself (about:blank with content).
  static bool mayCall(const std::string& url, const Rules& rules, bool coreHTML = false);
  // Whether the page may take its main frame to `url` itself: where it may call, or an
  // about: document. The core's own loads are not held to it.
  static bool mayNavigate(const std::string& url, const Rules& rules);
  // Why the document at `url` is refused, as the refusal is logged and the call carries it.
  static std::string refusal(const std::string& url);
  // Whether `url` is a `file:` address, and whether a page may have it: a file in one of
  // the application's readable roots (KWPathUtil::readRoots), links resolved.
  static bool isFileAddress(const std::string& url);
  static bool mayReadFile(const std::string& url, const std::vector<std::string>& readRoots);

  const Rules& rules() const { return rules_; }
  // Whether the main frame shows HTML the core loaded itself.
  void setCoreHTML(bool coreHTML) { coreHTML_ = coreHTML; }

  // Whether the document at `url` may call; `mainFrame`: it is the main frame's. Verdicts
  // by address are remembered (a page calls from few addresses, many times).
  bool urlMayCall(const std::string& url, bool mainFrame) const;
  // The same for a document whose origin the browser reported (`opaqueOrigin`: sandboxed,
  // or the core's own HTML, which is about:blank).
  bool documentMayCall(const std::string& url, bool mainFrame, bool opaqueOrigin) const;

 private:
  // Addresses judged, at most this many before they are forgotten at once: a page that
  // wanders among many addresses costs a re-judging, never memory.
  static constexpr size_t kRememberedVerdicts = 256;

  Rules rules_;
  bool coreHTML_ = false;
  mutable std::unordered_map<std::string, bool> verdicts_;
};
