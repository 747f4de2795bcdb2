/*
 * Simulates the WeChat client on both sides: it takes payment and mini program requests, builds
 * the return URLs that answer them, and parses such URLs back into responses. A request that
 * counts as sent fills the open slot for its kind. Building a return URL or handling a response
 * empties that slot. Incoming links are parsed against the newest registration, and the delegate
 * hears the result. State sits behind one mutex, which is released before a completion or delegate
 * runs, so either may call back in.
 */
#include "packages/wechat/WeChatClient.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"

namespace {

// Compares without regard to case. The size check comes first because `std::equal` would otherwise
// read past a shorter `b`; the casts are needed because `tolower` is undefined for negative
// values.
bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The first value of `key` in a query, decoded; nothing when absent or undecodable.
std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The rest of the query is cut off before the key is tested, so `continue` moves on to the
    // next pair. In "ret=0&returnKey=a%20b", a search for "returnKey" skips "ret=0" and then
    // decodes "a b".
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) != key) continue;
    // A key with no "=" counts as present with an empty value.
    if (eq == std::string_view::npos) return std::string();
    return vor::percentDecode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<int> integerValue(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  int value = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // The whole text must be a number that fits an int: "-2" gives -2, while "2x", "+2", " 2" and
  // "99999999999" give nothing.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// `action` is the path's one segment ("pay", "pay/"), `query` what follows "?".
std::optional<WXResponse> responseFor(std::string_view action, std::string_view query) {
  // Only one slash is dropped, so "pay//" becomes "pay/" and matches neither action.
  if (!action.empty() && action.back() == '/') action.remove_suffix(1);
  WXResponse r;
  if (sameLetters(action, "pay")) {
    r.kind = WXResponse::Kind::Pay;
  } else if (sameLetters(action, "launchminiprogram")) {
    r.kind = WXResponse::Kind::LaunchMiniProgram;
  } else {
    return r;  // WeChat's, but nothing this application asked for
  }
  auto code = integerValue(queryValue(query, "ret"));
  // Without a valid `ret` the link is not recognised at all: the handlers return false, close
  // nothing and do not call the delegate.
  if (!code) return std::nullopt;
  r.errCode = *code;
  if (r.kind == WXResponse::Kind::Pay) {
    // An absent `returnKey` stays distinct from an empty one, whereas an absent `extMsg` becomes
    // empty text.
    r.returnKey = queryValue(query, "returnKey");
  } else {
    r.extMsg = queryValue(query, "extMsg").value_or("");
  }
  return r;
}

// Every "%" is escaped first: the encoder keeps one that looks like an escape already, and
// a key is carried as written.
std::string encoded(std::string_view text) {
  // The key "50%25" becomes "50%2525", which decodes back to "50%25"; without this step it would
  // come back as "50%".
  std::string escaped;
  for (char c : text) {
    if (c == '%') {
      escaped += "%25";
    } else {
      escaped += c;
    }
  }
  return vor::percentEncode(escaped, vor::PercentEncodeSet::Unreserved);
}

}  // namespace

WeChatClient& WeChatClient::shared() {
  static WeChatClient* const client = new WeChatClient();  // lives for the process
  return *client;
}

bool WeChatClient::registerApp(const std::string& appId, const std::string& universalLink) {
  if (appId.empty()) return false;
  std::lock_guard<std::mutex> g(mutex_);
  // Registrations accumulate, and the code that needs an app id or link takes the last one.
  state_.registrations.push_back({appId, universalLink});
  return true;
}

bool WeChatClient::isWXAppInstalled() const {
  std::lock_guard<std::mutex> g(mutex_);
  return state_.installed;
}

std::string WeChatClient::installURL() { return "https://apps.vorland.invalid/wechat"; }

void WeChatClient::complete(std::function<void(bool)> completion, bool sent) const {
  if (!completion) return;
  bool defer;
  {
    // The flag is copied under the lock and the completion runs outside it, since a completion
    // that sends another request would otherwise deadlock.
    std::lock_guard<std::mutex> g(mutex_);
    defer = state_.deferCompletions;
  }
  // Deferred completions run in a later main-loop turn; the others run on the calling thread
  // before the send returns.
  if (defer) {
    vor::dispatchMain([completion = std::move(completion), sent] { completion(sent); });
  } else {
    completion(sent);
  }
}

void WeChatClient::sendPayRequest(WXPayRequest request, std::function<void(bool)> completion) {
  bool sent;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Recorded before the outcome is known, so refused requests show up in the state too. This
    // must be a copy, because the request may be moved from below.
    state_.payRequests.push_back(request);
    sent = state_.installed && state_.sendSucceeds && !state_.registrations.empty();
    // A sent payment replaces one still open; a refused one leaves the earlier one open.
    if (sent) openPayment_ = std::move(request);
  }
  complete(std::move(completion), sent);
}

void WeChatClient::sendLaunchMiniProgram(WXLaunchMiniProgramRequest request, std::function<void(bool)> completion) {
  bool sent;
  {
    std::lock_guard<std::mutex> g(mutex_);
    state_.launches.push_back(request);
    sent = state_.installed && state_.sendSucceeds && !state_.registrations.empty();
    // Launches have a slot of their own, so a payment and a launch can be open together.
    if (sent) openLaunch_ = std::move(request);
  }
  complete(std::move(completion), sent);
}

void WeChatClient::closeAnswered(const WXResponse& response) {
  std::lock_guard<std::mutex> g(mutex_);
  if (response.kind == WXResponse::Kind::Pay) openPayment_.reset();
  if (response.kind == WXResponse::Kind::LaunchMiniProgram) openLaunch_.reset();
}

bool WeChatClient::handleOpenURL(const std::string& url, WXApiDelegate* delegate) {
  std::string appId;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // The delegate is recorded even when the URL is then refused.
    state_.handleDelegates.push_back(delegate);
    if (state_.registrations.empty()) return false;
    appId = state_.registrations.back().appId;
  }
  auto response = parseReturnURL(url, appId);
  if (!response) return false;
  // The slot is emptied before the delegate runs, so a new request sent from inside `onResp` stays
  // open.
  closeAnswered(*response);
  if (delegate) delegate->onResp(*response);
  return true;
}

bool WeChatClient::handleOpenUniversalLink(const vor::Json& activity, WXApiDelegate* delegate) {
  Registration in;
  {
    std::lock_guard<std::mutex> g(mutex_);
    state_.handleDelegates.push_back(delegate);
    if (state_.registrations.empty()) return false;
    in = state_.registrations.back();
  }
  if (!activity.is_object()) return false;
  auto type = activity.find("activityType");
  auto page = activity.find("webpageURL");
  // Only a web browsing activity whose page is a string is considered; anything else is refused
  // before parsing.
  if (type == activity.end() || *type != "NSUserActivityTypeBrowsingWeb") return false;
  if (page == activity.end() || !page->is_string()) return false;
  auto response = parseUniversalLink(page->get<std::string>(), in.universalLink, in.appId);
  if (!response) return false;
  closeAnswered(*response);
  if (delegate) delegate->onResp(*response);
  return true;
}

// The app id is the scheme and the action is the host. With the id "wx1", the scheme must be "wx1"
// in any case, the host may be "pay", and the path must be empty or "/".
std::optional<WXResponse> WeChatClient::parseReturnURL(std::string_view text, std::string_view appId) {
  if (appId.empty()) return std::nullopt;
  auto url = vor::URL::parse(text);
  if (!url || !sameLetters(url->scheme, appId) || !url->host) return std::nullopt;
  std::string_view path = url->path;
  if (!path.empty() && path != "/") return std::nullopt;
  return responseFor(*url->host, url->query.value_or(""));
}

std::optional<WXResponse> WeChatClient::parseUniversalLink(std::string_view webpageURL, std::string_view universalLink,
                                                           std::string_view appId) {
  if (appId.empty() || universalLink.empty()) return std::nullopt;
  auto url = vor::URL::parse(webpageURL);
  auto link = vor::URL::parse(universalLink);
  if (!url || !link || url->scheme != "https" || link->scheme != "https") return std::nullopt;
  if (!url->host || !link->host || !sameLetters(*url->host, *link->host) || url->port != link->port) return std::nullopt;
  std::string prefix = link->path;
  // The link path "/app" and the id "wx1" make the prefix "/app/wx1/", so the page path
  // "/app/wx1/pay" leaves the action "pay". Unlike the host, the path is compared with case.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  prefix += appId;
  prefix += '/';
  std::string_view path = url->path;
  // A path that ends at the prefix is refused too, so `action` is never empty and the size() - 1
  // below cannot wrap around.
  if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view action = path.substr(prefix.size());
  // With no slash, `find` returns the largest size and passes. "pay/" passes since 3 < 3 is false;
  // "pay/x" is refused since 3 < 4.
  if (action.find('/') < action.size() - 1) return std::nullopt;  // one segment, perhaps with "/"
  return responseFor(action, url->query.value_or(""));
}

std::optional<std::string> WeChatClient::returnURLForPayment(int code, const std::optional<std::string>& returnKey) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!openPayment_ || state_.registrations.empty()) return std::nullopt;
  // Each sent request can be answered once; a second call finds the slot empty and returns
  // nothing.
  openPayment_.reset();
  std::string url = state_.registrations.back().appId + "://pay/?ret=" + std::to_string(code);
  // Left out when there is no key, so the parser also reports none. Code 0 with the key "a b"
  // gives the query "ret=0&returnKey=a%20b".
  if (returnKey) url += "&returnKey=" + encoded(*returnKey);
  return url;
}

std::optional<std::string> WeChatClient::returnURLForMiniProgram(int code, const std::string& extMsg) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!openLaunch_ || state_.registrations.empty()) return std::nullopt;
  openLaunch_.reset();
  // `extMsg` is written even when empty, unlike the payment's optional key.
  return state_.registrations.back().appId + "://launchminiprogram/?ret=" + std::to_string(code) +
         "&extMsg=" + encoded(extMsg);
}

bool WeChatClient::hasOpenPayment() const {
  std::lock_guard<std::mutex> g(mutex_);
  return openPayment_.has_value();
}

bool WeChatClient::hasOpenLaunch() const {
  std::lock_guard<std::mutex> g(mutex_);
  return openLaunch_.has_value();
}

void WeChatClient::setInstalled(bool installed) {
  std::lock_guard<std::mutex> g(mutex_);
  state_.installed = installed;
}

void WeChatClient::setTakesRequests(bool takes) {
  std::lock_guard<std::mutex> g(mutex_);
  state_.sendSucceeds = takes;
}

WeChatClient::State WeChatClient::stateForTesting() const {
  std::lock_guard<std::mutex> g(mutex_);
  return state_;
}

void WeChatClient::setDeferCompletionsForTesting(bool defer) {
  std::lock_guard<std::mutex> g(mutex_);
  state_.deferCompletions = defer;
}

void WeChatClient::resetForTesting() {
  std::lock_guard<std::mutex> g(mutex_);
  // This drops the registrations as well, so sends report false until an app is registered again.
  state_ = State();
  openPayment_.reset();
  openLaunch_.reset();
}
