// The fixture the XHR tests share: a loopback server answering the tests' paths, a
// hosted application with the XHR feature, and helpers to call it and read its events.
#pragma once

#include "plugins/xhr/KXXHR.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/engine/LMRFeatureManager.h"
#include "core/base/QXJSON.h"
#include "core/net/QXYonCookieManager.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/ScopedTrustedCA.h"
#include "platform/media/testing/LoopbackServer.h"

namespace vor::xhr::testing {

using vor::Json;
using vor::media::testing::Gate;
using vor::media::testing::LoopbackServer;
using vor::media::testing::TestCertificates;
using namespace std::chrono_literals;

inline const std::string kUtf8Body = "h\xc3\xa9llo w\xc3\xb6rld";
inline const std::string kGbBody = "\xd6\xd0\xce\xc4";  // "中文"
inline const std::string kGbText = "\xe4\xb8\xad\xe6\x96\x87";

inline std::string longEscapesBody() {
  std::string body;
  for (const std::string& special : std::vector<std::string>{"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9", std::string(1, '\0')}) {
    for (size_t pad = 0; pad < 34; ++pad) body += std::string(pad, 'x') + special;
  }
  return body;
}

// A text body of `size` bytes, the same each time.
inline std::string bigBody(size_t size) {
  std::string body(size, 'x');
  for (size_t i = 0; i < size; i += 97) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

// A held answer waits for the test to let it go; a test's wait bounds a hang. Neither
// is ever reached when all is well.
constexpr auto kHold = std::chrono::minutes(3);
constexpr vor::Duration kBound = vor::kTestHangBound;

inline void serve(LoopbackServer& s, Gate& hold) {
  auto& h = s.server();
  // A sanitizer build on a loaded machine can leave a large body unread for longer than
  // the server's default of 5 s.
  h.set_write_timeout(60, 0);
  h.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    static const std::string body = bigBody(size_t{8} << 20);
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset < body.size()) {
        sink.write(body.data() + offset, std::min<size_t>(body.size() - offset, 64 << 10));
      } else {
        sink.done();
      }
      return true;
    });
  });
  h.Get("/utf8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kUtf8Body, "text/plain; charset=utf-8");
  });
  h.Get("/charset/(.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(kGbBody, "text/plain; charset=" + std::string(req.matches[1]));
  });
  h.Get("/binary", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string("\xff\xfe\x00\x01", 4), "application/octet-stream");
  });
  h.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  h.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  h.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    Json headers = Json::object();
    for (const auto& [k, v] : req.headers) headers[k] = v;
    res.set_content(headers.dump(), "application/json");
  });
  h.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " " + req.body, "text/plain");
  });
  h.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " " + req.body, "text/plain");
  });
  h.Get("/split", [&hold](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&hold](size_t, httplib::DataSink& sink) {
      sink.write("ab\xc3", 3);
      hold.wait(kHold);
      sink.write("\xa9" "cd", 3);
      sink.done();
      return true;
    });
  });
  h.Get("/escapes", [&hold](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&hold](size_t, httplib::DataSink& sink) {
      sink.write("a\"b\\c\n\t\x01\x1f\x7f", 10);
      hold.wait(kHold);
      sink.write("\xc3\xa9\r\b\f/\"\\\x00z", 10);
      sink.done();
      return true;
    });
  });
  // Each byte that must be escaped, at each place in a block the escaper scans at once,
  // between runs that need none (in two chunks, so the second is escaped after the first).
  h.Get("/long-escapes", [&hold](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&hold](size_t, httplib::DataSink& sink) {
      std::string body = longEscapesBody();
      sink.write(body.data(), body.size() / 2);
      hold.wait(kHold);
      sink.write(body.data() + body.size() / 2, body.size() - body.size() / 2);
      sink.done();
      return true;
    });
  });
  h.Get("/stall", [&hold](const httplib::Request&, httplib::Response& res) {
    hold.wait(kHold);
    res.set_content("late", "text/plain");
  });
  h.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "hop=1; Path=/");
    res.set_redirect("/utf8");
  });
  h.Post("/see-other", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 303); });
  h.Post("/keep-method", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
  h.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
  h.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  h.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=abc; Path=/");
    res.set_header("Set-Cookie", "other=x; Domain=example.com");
    res.set_content("ok", "text/plain");
  });
  h.Get("/repeated", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Twice", "a");
    res.set_header("X-Twice", "b");
    res.set_content("ok", "text/plain");
  });
}

class KXXHRTest : public ::testing::Test {
 protected:
  KXXHRTest() {
    QXYonCookieManager::sharedManager().deleteAllCookies();
    serve(server_, hold_);
    server_.server().Get("/pauses", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        sink.write("aaaa", 4);
        hold_.wait(kHold);
        sink.write("b", 1);
        second_.wait(kHold);
        sink.write("c", 1);
        sink.done();
        return true;
      });
    });
    EXPECT_TRUE(server_.start());
    t_.emplace(Json{{"features", {{"XHR", "KXXHR"}}}});
  }
  ~KXXHRTest() override {
    hold_.open();
    second_.open();
    XHRTransfer::setMaxBodyBytesForTesting(0);
    t_.reset();
    EXPECT_TRUE(KWNetConnection::waitIdleForTesting(kBound));
    // A request that failed may leave a large event's worker behind it.
    EXPECT_TRUE(vor::waitGlobalQueuesIdle(kBound));
    QXYonCookieManager::sharedManager().deleteAllCookies();
  }

  void call(const std::string& action, Json args) { ASSERT_TRUE(t_->call("XHR", action, std::move(args)).ok()); }
  void open(const std::string& uuid, const std::string& url, Json more = Json::array(), const std::string& verb = "GET") {
    Json args = {uuid, verb, url};
    for (auto& m : more) args.push_back(m);
    call("open", args);
  }
  // Sends and waits for the request's last event; all its events in order.
  std::vector<LMRPageAnswer> fetch(const std::string& uuid, const std::string& cb, Json body = nullptr,
                                   Json headers = nullptr) {
    call("send", Json{uuid, cb, body, headers});
    return waitEnd(cb);
  }
  // Only a request that stops moving ends the wait: each event is progress, and the
  // hang bound is between two of them (a sanitizer build on a loaded machine takes
  // minutes to check and carry a body of a few MiB).
  std::vector<LMRPageAnswer> waitEnd(const std::string& cb) {
    for (size_t seen = 0;;) {
      bool moved = t_->loop().runUntil([&] { return t_->sink().endedFor(cb) || t_->sink().countFor(cb) > seen; }, kBound);
      if (!moved || t_->sink().endedFor(cb)) break;
      seen = t_->sink().countFor(cb);
    }
    return t_->sink().answersFor(cb);
  }
  // An event as a failure prints it: a long text by its length only (printing and
  // diffing megabytes under a sanitizer outlasts the test's time).
  static Json brief(Json m) {
    auto t = m.find("responseText");
    if (t != m.end() && t->is_string() && t->get_ref<const std::string&>().size() > 256) {
      *t = std::to_string(t->get_ref<const std::string&>().size()) + " bytes";
    }
    return m;
  }
  KXXHR& plugin() {
    t_->app()->mainFrame();
    auto p = t_->app()->feature()->pluginFor("XHR", t_->mainFrameID());
    EXPECT_TRUE(p.ok());
    return static_cast<KXXHR&>(**p);
  }

  Gate hold_, second_;
  LoopbackServer server_;
  std::optional<LMRTestApplication> t_;
};

inline Json failedWith(int64_t status) { return Json{{"readyState", 4}, {"status", status}, {"error", true}}; }

}  // namespace vor::xhr::testing
