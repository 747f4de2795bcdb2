// The core's HTTP(S) connection: one request at a time over libcurl, reported to a
// delegate.
//
// A request is set up with the setters and run by `start`; `reset` abandons it. The
// delegate hears, in this order: one response (the final one: 1xx answers and
// followed redirects are not reported), its body in chunks, then either finished or
// failed; or only failed when no response came. Delegate calls come on the main
// thread (the main run loop). Body bytes are joined into larger chunks: those that
// arrive while the main thread is busy, and those that come within a short hold after
// a delivered chunk (50 ms, longer as the body grows: 10 ms per MiB delivered), so a
// fast download makes a few chunks rather than thousands. The first chunk, and
// everything held when the request ends, is delivered at once. The connection keeps
// itself alive during a delegate call, so the delegate may drop its last reference
// inside it.
//
// Network rules:
// - Only http and https, on the first request and on every redirect; anything else
//   fails at once.
// - TLS certificates are always verified, against the authorities the environment
//   names (TLSTrust.h: SSL_CERT_FILE and the like), else the system's. `setESslActive`
//   is kept for callers but never turns verification off.
// - The method must be an HTTP token; header names tokens; header values may not hold
//   CR, LF or NUL. A request breaking one of these fails without being sent. Header
//   fields that are not strings are left out.
// - Redirects (301, 302, 303, 307, 308 with a Location) are followed up to 20 times;
//   303, and 301/302 of a POST, turn into a GET without a body. Once a redirect leaves
//   the first request's origin (scheme, host and port), the user and password and the
//   page's Authorization, Proxy-Authorization and Cookie headers are no longer sent.
// - Cookies come from the core's cookie store (QXYonCookieManager) for each request's
//   own address, unless the caller gave a Cookie header; every response's Set-Cookie
//   fields are stored there.
// - The time-out covers the whole request, redirects included; 0 or less means the
//   default of 120 seconds.
//
// Threads: everything on the main thread. Transfers run on the main run loop, all
// through one curl multi handle whose sockets the loop watches (connections are kept
// for later requests), so a request costs no thread hop; work an observer does inline
// holds up the loop, so heavy work goes to a worker (see KWNetTransferObserver). `reset`
// takes effect at once: nothing of the request reaches the delegate or the observer
// after it returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Result.h"

class KWNetConnection;

// What the final response said.
struct KWNetResponse {
  int64_t statusCode = 0;
  // The Content-Length, or -1 when the response gives none.
  int64_t expectedContentLength = -1;
  // Header name (as first received) → value; repeated fields joined with ", ".
  vor::Json allHeaderFields = vor::Json::object();
  // The Content-Type's charset parameter, or "".
  std::string textEncodingName;
  // The address that answered (after redirects).
  std::string url;
};

class KWNetConnectionDelegate {
 public:
  virtual ~KWNetConnectionDelegate() = default;
  // "netConnection:didReceiveResponse:"
  virtual void netConnection(KWNetConnection* connection, const KWNetResponse& response) = 0;
  // "netConnection:didReceiveData:"
  virtual void netConnection(KWNetConnection* connection, std::string_view data) = 0;
  // "netConnectionFinished:"
  virtual void netConnectionFinished(KWNetConnection* connection) = 0;
  // "netConnection:didFailWithError:" (a curl error code or -1, and why).
  virtual void netConnection(KWNetConnection* connection, const vor::Error& error) = 0;
};

// Work done as the bytes arrive, for a caller whose events cost as much as the body
// so far (the XHR plugin writes its page answers there). Called on the main thread
// from inside the transfer, one call at a time, in order: the final response, then
// every body chunk as it comes (not joined or held), then `transferDone` once the body
// is complete, before the delegate hears finished. While a request has an observer its
// delegate hears only finished or failed. Nothing is called once the request is reset.
//
// An observer keeps the main loop free by handing heavy work to a worker: meanwhile it
// pauses the body (`Flow::Pause`) or holds back the end (`transferDone` false), and
// calls `resumeTransfer` when the worker is done, which goes on where it stopped.
class KWNetTransferObserver {
 public:
  virtual ~KWNetTransferObserver() = default;
  virtual void transferResponse(const KWNetResponse& response) = 0;
  // Stop fails the request (a curl write error); Pause takes none of `bytes`: they
  // come again, and the rest after them, once the observer resumes the transfer.
  enum class Flow { Go, Pause, Stop };
  virtual Flow transferData(std::string_view bytes) = 0;
  // On each turn of the loop while the request runs: milliseconds until the observer
  // next wants to be asked (the loop waits no longer, unless bytes come first).
  virtual int transferTick() = 0;
  // False: not done yet; asked again after `resumeTransfer`.
  virtual bool transferDone() = 0;

 protected:
  // Main thread, outside the calls above: the paused body or the held end goes on.
  // Harmless once the request ended or was reset.
  void resumeTransfer() {
    if (resume_) resume_();
  }

 private:
  friend class KWNetConnection;
  std::function<void()> resume_;  // set by the connection before the first call
};

class KWNetConnection : public rt::Object {
  RT_DECLARE(KWNetConnection)

  KWNetConnection();
  ~KWNetConnection() override;

  // Not owned; must outlive the connection's requests (a subclass may be its own).
  void setDelegate(KWNetConnectionDelegate* delegate) { delegate_ = delegate; }

  void setReqMethod(std::string method) { method_ = std::move(method); }
  void setReqUrl(std::optional<std::string> url) { url_ = std::move(url); }
  void setReqBody(std::optional<std::string> body) { body_ = std::move(body); }
  void setUsername(std::optional<std::string> user) { user_ = std::move(user); }
  void setPassword(std::optional<std::string> password) { password_ = std::move(password); }
  // A JSON object of name → value; anything else sets no header.
  void setAllHTTPHeaderFields(const vor::Json& fields);
  void setESslActive(bool active) { sslActive_ = active; }
  bool eSslActive() const { return sslActive_; }
  // Seconds; 0 or less means the default.
  void setTimeoutInterval(double seconds) { timeout_ = seconds; }
  // For the requests started from now on; null for none (the default).
  void setTransferObserver(std::shared_ptr<KWNetTransferObserver> observer) { observer_ = std::move(observer); }

  const std::string& reqMethod() const { return method_; }
  const std::optional<std::string>& reqUrl() const { return url_; }
  const vor::Json& allHTTPHeaderFields() const { return headers_; }

  // Starts the request as set up now (a request still running is reset first).
  void start();
  // Abandons the running request, if any; see the header comment.
  void reset();
  bool isRunning() const { return run_ != nullptr; }

  // The fields of `headers` as a request sends them (fields that are not strings are
  // left out; anything but a dictionary holds none), or why they may not be sent: a
  // name that is no HTTP token, or a value holding CR, LF or NUL. Any thread.
  static vor::Result<std::vector<std::pair<std::string, std::string>>> headerFields(const vor::Json& headers);
  // Whether `s` is an HTTP token (a header name, a method, each half of a MIME type).
  static bool isToken(std::string_view s);

  // Waits (real time) until no request is left running, at most `limit`; false when one
  // still runs. Not on the main thread, whose loop moves the transfers: the program's end
  // waits so for the transfers in flight.
  static bool waitUntilIdle(vor::Duration limit);
  // Ends every request running now as failed, with `why` (any thread; the delegates hear
  // it on the main thread, as any failure): transfers cut as the program ends.
  static void cutAll(std::string why);
  // Waits (real time) until no request is left running; on the main thread, running the
  // loop meanwhile.
  static bool waitIdleForTesting(vor::Duration limit);
  // The body work one turn of the main loop may take (nothing: the default of 1 ms).
  static void setTurnBudgetForTesting(std::optional<vor::Duration> budget);

  struct Run;

 private:
  friend struct Run;
  void deliver(const std::shared_ptr<Run>& run);

  KWNetConnectionDelegate* delegate_ = nullptr;
  std::string method_ = "GET";
  std::optional<std::string> url_;
  std::optional<std::string> body_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  vor::Json headers_ = vor::Json::object();
  bool sslActive_ = true;
  double timeout_ = 0;
  std::shared_ptr<KWNetTransferObserver> observer_;
  std::shared_ptr<Run> run_;
};

// `-[NSString qx_URLEncode]`: escapes what may not stand in an address (space,
// control characters, bytes above 127, and " < > \ ^ ` { | }) as %XX; "%" and the
// reserved characters stay, so an address already escaped is left as it is.
std::string qx_URLEncode(std::string_view text);
