// One request's transfer over curl, hop by hop (the first request, then each redirect it
// follows): the hop's set-up and end, its response headers and cookies, and its body,
// held back and handed to the connection in chunks (see KWNetConnection.h). curl's
// callbacks run on the main thread, inside the main loop's transfers (+Transfers.cpp).
#include <cstdlib>
#include <ctime>

#include "core/net/KWLargeBuffer.h"
#include "core/net/KWNetConnectionParts.h"
#include "core/net/QXYonCookieManager.h"
#include "platform/foundation/Dispatch.h"

using namespace netconnection;

namespace netconnection {

// Turns a URL into a request the run can send, and curl's callbacks into events for the delegate
// or the observer. startHop checks the address and arms the easy handle. onHeader gathers a
// response up to its blank line, and onData passes on the body of a delivered response. hopDone
// then starts the next hop or ends the run through finish or fail. The hold state in pushData,
// flushHeld and postLocked is shared under the run's mutex, and a drain posted to the main queue
// empties it. Header, cookie and origin helpers serve these steps.
std::optional<Origin> originOf(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Origin> out;
  // The flag lets an unknown scheme parse, so the caller's isHttp test can refuse it with its own
  // message.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr, *path = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      curl_url_get(u, CURLUPART_PATH, &path, 0);
      out = Origin{vor::asciiLower(scheme), vor::asciiLower(host), port, path ? path : "/"};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_free(path);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace netconnection

namespace {

// One Set-Cookie field into the store, as the answering host may set it.
void storeCookie(std::string_view field, const Origin& origin) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The test is <= so that even an empty field yields one part, which the parts[0] below relies
  // on. "a=1; Path=/x" splits into "a=1" and "Path=/x".
  while (start <= field.size()) {
    size_t semi = field.find(';', start);
    if (semi == std::string_view::npos) semi = field.size();
    parts.push_back(trim(field.substr(start, semi - start)));
    start = semi + 1;
  }
  size_t eq = parts[0].find('=');
  if (eq == std::string_view::npos) return;
  QXYonCookie cookie;
  cookie.name = std::string(trim(parts[0].substr(0, eq)));
  cookie.value = std::string(trim(parts[0].substr(eq + 1)));
  if (cookie.name.empty()) return;
  cookie.domain = origin.host;
  size_t slash = origin.path.rfind('/');
  // Without a Path attribute the cookie covers the directory of the request: "/a/b/c" gives
  // "/a/b", while "/a" gives "/".
  cookie.path = slash == 0 || slash == std::string::npos ? "/" : origin.path.substr(0, slash);
  bool remove = false;
  for (size_t i = 1; i < parts.size(); ++i) {
    size_t e = parts[i].find('=');
    std::string name = vor::asciiLower(trim(parts[i].substr(0, e)));
    std::string value = e == std::string_view::npos ? std::string() : std::string(trim(parts[i].substr(e + 1)));
    if (name == "domain" && !value.empty()) {
      std::string d = vor::asciiLower(value[0] == '.' ? value.substr(1) : value);
      // For host "a.b.test", Domain "b.test" matches but "test" does not, having no dot. The "."
      // put before d keeps host "xb.test" from matching "b.test".
      bool matches = origin.host == d ||
                     (origin.host.size() > d.size() && origin.host.ends_with("." + d) && d.find('.') != std::string::npos);
      if (!matches) return;  // a host may not set cookies for another
      cookie.domain = "." + d;
    } else if (name == "path" && !value.empty() && value[0] == '/') {
      cookie.path = value;
    } else if (name == "secure") {
      cookie.secure = true;
    } else if (name == "httponly") {
      cookie.httpOnly = true;
    } else if (name == "max-age") {
      cookie.sessionOnly = false;
      char* end = nullptr;
      long long age = std::strtoll(value.c_str(), &end, 10);
      // end moves only when digits were read, so an unreadable Max-Age does not delete the cookie.
      // Zero or a negative age does.
      if (end != value.c_str() && age <= 0) remove = true;
    } else if (name == "expires") {
      cookie.sessionOnly = false;
      time_t when = curl_getdate(value.c_str(), nullptr);
      // curl_getdate gives -1 for a date it cannot read; such a cookie is stored, not removed.
      if (when != -1 && when < std::time(nullptr)) remove = true;
    }
  }
  if (remove) {
    QXYonCookieManager::sharedManager().deleteCookie(cookie);
  } else {
    QXYonCookieManager::sharedManager().setCookie(std::move(cookie));
  }
}

}  // namespace

// Resuming can run onData before curl_easy_pause returns, so an error may surface right here
// instead of as a multi message. The hop is then closed by hand, and `ended` leaves the run for
// the sweep at the end of a dispatch, which takes it off the active list.
void KWNetConnection::Run::unpause(CURLM* m) {
  CURLcode rc = curl_easy_pause(easy, CURLPAUSE_CONT);
  if (rc == CURLE_OK || cancelled) return;
  hopDone(m, rc);
  ended = !doneDeferred;
}

// An observer that is not done holds the end back: doneDeferred keeps the run among the active
// transfers, and resume calls this again. The Finished event is queued once transferDone agrees,
// or at once without an observer.
void KWNetConnection::Run::finish() {
  if (observer && !cancelled && !observer->transferDone()) {
    doneDeferred = true;
    return;
  }
  push(Event{Event::Finished, {}, {}, {}});
}

// An observer gets the response directly, inside the transfer; other events go through the queue.
// Anything but data is posted without a hold, and bytes held before it leave in the same drain, in
// order.
void KWNetConnection::Run::push(Event e) {
  if (observer && !cancelled && e.kind == Event::Response) return observer->transferResponse(e.response);
  if (e.kind == Event::Data) return pushData(e.data);
  std::unique_lock g(mutex);
  events.push_back(std::move(e));
  holding = false;
  postLocked(g);
}

// Appends to the last event while that is still undelivered data, so chunks merge until a drain
// takes the queue. The first chunk finds lastDataPost empty and is posted at once; later ones
// within the hold time only set `holding`, and flushHeld posts them when due.
void KWNetConnection::Run::pushData(std::string_view bytes) {
  std::unique_lock g(mutex);
  {
    deliveredBytes += bytes.size();
    if (events.empty() || events.back().kind != Event::Data) {
      events.push_back(Event{Event::Data, {}, {}, {}});
      // Room for what the response announced, so the held bytes are not moved as
      // they grow (bounded: the server's word is not trusted further).
      uint64_t left = expectedBytes > deliveredBytes ? expectedBytes - deliveredBytes : 0;
      // deliveredBytes already counts this chunk, hence the sum. With 1000 bytes announced and a
      // first chunk of 400, left is 600 and the room asked for is 1000, unless kMaxHeldReserve is
      // smaller.
      events.back().data = vor::takeLarge(std::min<uint64_t>(left + bytes.size(), kMaxHeldReserve));
      heldPrepared = 0;
    }
    std::string& held = events.back().data;
    vor::growLarge(held, held.size() + bytes.size());
    // A new room's pages are put in place ahead of the bytes, not one fault at a time.
    vor::prepareAhead(held, bytes.size(), heldPrepared);
    held.append(bytes);
    auto now = std::chrono::steady_clock::now();
    if (lastDataPost && now < *lastDataPost + holdTime()) {
      holding = true;
      return;
    }
    lastDataPost = now;
  }
  holding = false;
  postLocked(g);
}

// Called as the loop prepares to wait, and returns the longest wait in milliseconds. `holding` is
// set only after a first post, so lastDataPost has a value here.
int KWNetConnection::Run::flushHeld() {
  std::unique_lock g(mutex);
  if (!holding) return 1000;
  auto now = std::chrono::steady_clock::now();
  auto due = *lastDataPost + holdTime();
  // The cast drops the fraction, so one is added: 12.4 ms left gives 13, and the loop does not
  // wake just before the bytes are due.
  if (now < due) return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
  holding = false;
  lastDataPost = now;
  postLocked(g);
  return 1000;
}

// Shifting by 20 counts whole MiB: up to 5 MiB the 50 ms floor holds, and at 20 MiB the hold is
// 200 ms. The caller holds the mutex, which guards deliveredBytes.
std::chrono::steady_clock::duration KWNetConnection::Run::holdTime() const {
  return std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                       std::chrono::milliseconds(10 * (deliveredBytes >> 20)));
}

// Takes the lock held and releases it. drainPosted keeps at most one drain waiting, so events
// added before it runs are picked up by the same one; deliver clears the flag as it empties the
// queue.
void KWNetConnection::Run::postLocked(std::unique_lock<std::mutex>& g) {
  bool post = !drainPosted;
  drainPosted = true;
  g.unlock();
  if (post) {
    auto self = shared_from_this();
    vor::mainQueue().async([self] {
      // The run refers to its connection weakly, so a queued drain does not keep a dropped
      // connection alive. The run itself lives on through `self`.
      rt::Ref<KWNetConnection> owner = self->owner.lock();
      if (owner) {
        owner->deliver(self);
      } else {
        std::lock_guard g(self->mutex);
        self->events.clear();
        self->drainPosted = false;
      }
    });
  }
}

// curl calls this for each header line, the status line and the closing blank line included.
// Returning anything but len makes curl abort, which is how a cancelled run stops.
size_t KWNetConnection::Run::onHeader(char* p, size_t size, size_t n, void* userdata) {
  auto* hop = static_cast<Hop*>(userdata);
  size_t len = size * n;
  if (hop->run->cancelled) return 0;
  if (hop->delivered || hop->redirect) return len;  // trailers, or a redirect's end
  std::string_view line = trim(std::string_view(p, len));
  // A status line starts a fresh response, so headers and cookies of an interim answer do not leak
  // into the final one. In "HTTP/1.1 404 Not Found" the three characters after the first space
  // give 404.
  if (line.starts_with("HTTP/")) {
    hop->code = 0;
    hop->headers = vor::Json::object();
    hop->setCookies.clear();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) hop->code = std::strtoll(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return len;
  }
  if (line.empty()) {
    if (hop->code >= 100 && hop->code < 200) return len;  // an interim answer; the real one follows
    // Cookies are stored before the redirect test, so those set by a redirect are in the store
    // when startHop builds the next hop's Cookie header.
    for (const auto& c : hop->setCookies) storeCookie(c, hop->origin);
    if (isRedirect(hop->code) && findHeader(hop->headers, "location")) {
      hop->redirect = true;
      return len;
    }
    // Opens the way for onData, which drops body bytes until this is set; a followed redirect's
    // body is therefore discarded.
    hop->delivered = true;
    KWNetResponse r;
    r.statusCode = hop->code;
    r.allHeaderFields = hop->headers;
    if (const vor::Json* cl = findHeader(hop->headers, "content-length")) {
      const std::string& s = cl->get_ref<const std::string&>();
      // At most 18 digits fit an int64_t, so stoll cannot throw. A repeated field joined as "5, 5"
      // fails the digit test and leaves the length at -1.
      if (!s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), ::isdigit)) {
        r.expectedContentLength = std::stoll(s);
      }
    }
    if (const vor::Json* ct = findHeader(hop->headers, "content-type")) r.textEncodingName = charsetOf(ct->get<std::string>());
    r.url = hop->run->currentUrl;
    if (r.expectedContentLength > 0) {
      std::lock_guard g(hop->run->mutex);
      hop->run->expectedBytes = static_cast<uint64_t>(r.expectedContentLength);
    }
    hop->run->push(Event{Event::Response, std::move(r), {}, {}});
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name(trim(line.substr(0, colon)));
  std::string value(trim(line.substr(colon + 1)));
  // Kept apart as well, because the joined form cannot be split again: an Expires date holds a
  // comma itself.
  if (vor::asciiLower(name) == "set-cookie") hop->setCookies.push_back(value);
  if (vor::Json* existing = findHeaderMutable(hop->headers, name)) {
    existing->get_ref<std::string&>() += ", " + value;
  } else {
    hop->headers[name] = value;
  }
  return len;
}

// Takes body bytes within the turn's budget. Each run may take kTurnFloor bytes in a turn before
// the shared clock counts against it, so a busy transfer cannot starve the others entirely. On a
// pause curl keeps the bytes and offers them again, so they must not be consumed first.
size_t KWNetConnection::Run::onData(char* p, size_t size, size_t n, void* userdata) {
  auto* hop = static_cast<Hop*>(userdata);
  size_t len = size * n;
  if (hop->run->cancelled) return 0;
  if (hop->delivered && len > 0) {
    Run* run = hop->run;
    if (run->tookInTurn != gTurn) {
      run->tookInTurn = gTurn;
      run->turnBytes = 0;
    } else if (run->turnBytes >= kTurnFloor &&
               std::chrono::steady_clock::now() - gTurnStart >= gTurnBudgetForTesting.value_or(kTurnBudget)) {
      // `yielded` marks a pause for the budget, which the next dispatch lifts by itself; `paused`
      // below waits for the observer's resume.
      run->yielded = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    run->turnBytes += len;
    if (hop->run->observer) {
      switch (hop->run->observer->transferData(std::string_view(p, len))) {
        case KWNetTransferObserver::Flow::Go: break;
        case KWNetTransferObserver::Flow::Pause:
          hop->run->paused = true;
          return CURL_WRITEFUNC_PAUSE;
        case KWNetTransferObserver::Flow::Stop: return 0;
      }
    } else {
      hop->run->pushData(std::string_view(p, len));
    }
  }
  return len;
}

const vor::Json* KWNetConnection::Run::findHeader(const vor::Json& headers, std::string_view lowerName) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (vor::asciiLower(it.key()) == lowerName) return &it.value();
  }
  return nullptr;
}

// Ignores case, so "X-A: 1" followed by "x-a: 2" becomes "1, 2" under the key "X-A".
vor::Json* KWNetConnection::Run::findHeaderMutable(vor::Json& headers, const std::string& name) {
  std::string l = vor::asciiLower(name);
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (vor::asciiLower(it.key()) == l) return &it.value();
  }
  return nullptr;
}

std::string KWNetConnection::Run::charsetOf(const std::string& contentType) {
  std::string l = vor::asciiLower(contentType);
  size_t at = l.find("charset=");
  if (at == std::string::npos) return {};
  // The offset is found in the lowered copy but the value is cut from the original, keeping its
  // case. `text/html; Charset="UTF-8"; x=1` gives UTF-8, without the quotes.
  std::string_view v = std::string_view(contentType).substr(at + 8);
  v = v.substr(0, v.find(';'));
  v = trim(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Arms the easy handle for currentUrl and adds it to the multi handle. False means the failure has
// been reported and the caller must end the run. It must be called outside curl's callbacks, since
// curl refuses to add handles from within them.
bool KWNetConnection::Run::startHop(CURLM* m) {
  if (hopIndex == 0) {
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000));
    currentUrl = url;
    first = originOf(url);
    verb = method;
    sendBody = body.has_value();
    easy = curl_easy_init();
    if (!easy) {
      fail(-1, "the transfer could not be set up");
      return false;
    }
  }
  std::optional<Origin> origin = originOf(currentUrl);
  if (!origin || !isHttp(*origin)) {
    fail(CURLE_UNSUPPORTED_PROTOCOL, "only http and https addresses are fetched");
    return false;
  }
  // Sticky: a chain that leaves the first origin and comes back still goes without the
  // credentials.
  crossed = crossed || !first || !origin->sameAs(*first);
  // The deadline is set once, on the first hop. With a 120 s time-out and 30 s spent on a
  // redirect, the next hop gets about 90000 ms.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    fail(CURLE_OPERATION_TIMEDOUT, "the request timed out");
    return false;
  }
  hop = Hop{};
  hop.run = this;
  hop.origin = *origin;
  errors[0] = 0;
  // Clears the last hop's options, such as its method and credentials, but keeps the handle's live
  // connections. Everything below must therefore be set again for each hop.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, currentUrl.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are left to hopDone, so that each new address passes the scheme, origin and cookie
  // checks here.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  vor::applyTLSTrust(easy, trust);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Run::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Run::onData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  if (verb == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (verb == "HEAD") {
    // Beyond naming the method, this tells curl to expect no body, whatever Content-Length says.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (sendBody || verb == "POST") {
      // curl reads the body while the transfer runs: it must be the run's own.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sendBody ? body->size() : 0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, sendBody ? body->data() : "");
    }
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }
  if (!crossed && user) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, user->c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, password ? password->c_str() : "");
  }
  bool pageCookie = false;
  bool pageExpect = false;
  for (const auto& [name, value] : headers) {
    std::string l = vor::asciiLower(name);
    if (crossed && (l == "authorization" || l == "proxy-authorization" || l == "cookie")) continue;
    pageCookie = pageCookie || l == "cookie";
    pageExpect = pageExpect || l == "expect";
    // "X-A;" is curl's notation for a header sent with an empty value; "X-A:" would remove the
    // header instead.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // After a cross-origin redirect the page's own Cookie header was skipped above, so pageCookie is
  // false and the store's cookies for the new address are sent.
  if (!pageCookie) {
    std::string cookies = QXYonCookieManager::sharedManager().getCookieString(currentUrl);
    if (!cookies.empty()) list = curl_slist_append(list, ("Cookie: " + cookies).c_str());
  }
  // No "100-continue" round trip before a body.
  if (!pageExpect) list = curl_slist_append(list, "Expect:");
  // curl does not copy the list: it must live until the handle has left the multi handle, and
  // hopDone or endTransfer frees it.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  if (curl_multi_add_handle(m, easy) != CURLM_OK) {
    fail(CURLE_FAILED_INIT, "the transfer could not be set up");
    return false;
  }
  added = true;
  return true;
}

// Closes one hop, and returns true only when a further hop has started. On false the caller ends
// the run, unless doneDeferred says an observer still holds the end.
bool KWNetConnection::Run::hopDone(CURLM* m, CURLcode result) {
  curl_multi_remove_handle(m, easy);
  added = false;
  curl_slist_free_all(list);
  list = nullptr;
  if (cancelled) return false;
  if (result == CURLE_OK && hop.redirect) {
    char* next = nullptr;
    // curl has already resolved a relative Location against the current address. The string
    // belongs to the easy handle, so it is copied into currentUrl before startHop resets it.
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
    if (!next) {
      fail(-1, "a redirect without a usable Location");
      return false;
    }
    // hopIndex counts the redirects already followed, so the one numbered kMaxRedirects is still
    // followed and the next fails.
    if (hopIndex >= kMaxRedirects) {
      fail(CURLE_TOO_MANY_REDIRECTS, "too many redirects");
      return false;
    }
    currentUrl = next;
    // A POST answered with 302 becomes a GET without a body, while a PUT with 302, or a POST with
    // 307, is repeated with its body. A HEAD stays a HEAD.
    if (hop.code == 303 || ((hop.code == 301 || hop.code == 302) && verb == "POST")) {
      if (verb != "HEAD") verb = "GET";
      sendBody = false;
    }
    ++hopIndex;
    return startHop(m);
  }
  if (result != CURLE_OK) {
    fail(result, errors[0] ? errors : curl_easy_strerror(result));
  } else if (!hop.delivered) {
    fail(-1, "the server gave no response");
  } else {
    finish();
  }
  return false;
}

// Releases what the run still holds, at whatever stage it stopped. `added` tells whether the
// handle is still in the multi handle, which it must leave before cleanup.
void KWNetConnection::Run::endTransfer(CURLM* m) {
  if (easy) {
    if (added) curl_multi_remove_handle(m, easy);
    curl_easy_cleanup(easy);
    easy = nullptr;
  }
  added = false;
  curl_slist_free_all(list);
  list = nullptr;
}
