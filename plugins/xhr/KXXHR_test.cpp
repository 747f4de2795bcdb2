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
#include "platform/foundation/testing/ScopedTrustedCA.h"
#include "platform/media/testing/LoopbackServer.h"

using vor::Json;
using vor::media::testing::Gate;
using vor::media::testing::LoopbackServer;
using vor::media::testing::TestCertificates;
using namespace std::chrono_literals;

namespace {

const std::string kUtf8Body = "h\xc3\xa9llo w\xc3\xb6rld";
const std::string kGbBody = "\xd6\xd0\xce\xc4";  // "中文"
const std::string kGbText = "\xe4\xb8\xad\xe6\x96\x87";

std::string longEscapesBody() {
  std::string body;
  for (const std::string& special : std::vector<std::string>{"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9", std::string(1, '\0')}) {
    for (size_t pad = 0; pad < 34; ++pad) body += std::string(pad, 'x') + special;
  }
  return body;
}

// A text body of `size` bytes, the same each time.
std::string bigBody(size_t size) {
  std::string body(size, 'x');
  for (size_t i = 0; i < size; i += 97) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

// A held answer waits for the test to let it go; a test's wait bounds a hang. Neither
// is ever reached when all is well.
constexpr auto kHold = std::chrono::minutes(3);
constexpr auto kBound = vor::seconds(180);

void serve(LoopbackServer& s, Gate& hold) {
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
  // The limit only matters when a request never ends: generous, for sanitizer builds,
  // where a body of a few MiB takes seconds to check and carry.
  std::vector<LMRPageAnswer> waitEnd(const std::string& cb) {
    t_->loop().runUntil(
        [&] {
          auto a = t_->sink().answersFor(cb);
          return !a.empty() && !a.back().keepCallback;
        },
        vor::seconds(90));
    return t_->sink().answersFor(cb);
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

Json failedWith(int64_t status) { return Json{{"readyState", 4}, {"status", status}, {"error", true}}; }

TEST_F(KXXHRTest, ASmallBodyGivesHeadersDataAndFinishedInOrder) {
  open("u1", server_.url("/utf8"));
  auto events = fetch("u1", "cb");
  ASSERT_GE(events.size(), 3u);
  const Json& h = events[0].message;
  EXPECT_TRUE(events[0].keepCallback);
  EXPECT_EQ(h["readyState"], 3);
  EXPECT_EQ(h["status"], 200);
  EXPECT_EQ(h["statusText"], "no error");
  EXPECT_EQ(h["lengthComputable"], true);
  EXPECT_EQ(h["totalSize"], kUtf8Body.size());
  EXPECT_EQ(h["header"]["Content-Type"], "text/plain; charset=utf-8");
  EXPECT_EQ(std::vector<std::string>({"readyState", "status", "header", "statusText", "lengthComputable", "totalSize"}),
            [&] {
              std::vector<std::string> keys;
              for (auto& [k, v] : h.items()) keys.push_back(k);
              return keys;
            }());
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_TRUE(events[i].keepCallback);
    EXPECT_EQ(events[i].message["readyState"], 3);
  }
  const Json& data = events[events.size() - 2].message;
  EXPECT_EQ(data["responseText"], kUtf8Body);
  EXPECT_EQ(data["revSize"], kUtf8Body.size());
  EXPECT_FALSE(events.back().keepCallback);
  EXPECT_EQ(events.back().message, (Json{{"readyState", 4}, {"revSize", kUtf8Body.size()}}));
  EXPECT_EQ(plugin().connectionCountForTesting(), 0u);
}

TEST_F(KXXHRTest, ACharacterCutBetweenChunksHasNoTextUntilItCompletes) {
  open("u", server_.url("/split"));
  call("send", Json{"u", "cb"});
  t_->loop().runUntil([&] { return t_->sink().answersFor("cb").size() >= 2; }, kBound);
  auto first = t_->sink().answersFor("cb");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].message["lengthComputable"], false);
  EXPECT_EQ(first[0].message["totalSize"], 0);
  EXPECT_FALSE(first[1].message.contains("responseText"));
  EXPECT_EQ(first[1].message["revSize"], 3);
  hold_.open();
  auto events = waitEnd("cb");
  EXPECT_EQ(events[events.size() - 2].message["responseText"], "ab\xc3\xa9" "cd");
  EXPECT_EQ(events.back().message, (Json{{"readyState", 4}, {"revSize", 6}}));
}

// The data events' texts are written from text escaped piece by piece: each must be
// the core's own serialisation of the answer.
TEST_F(KXXHRTest, EveryAnswerTextIsTheSerialisedAnswer) {
  open("u", server_.url("/escapes"));
  call("send", Json{"u", "cb"});
  t_->loop().runUntil([&] { return t_->sink().answersFor("cb").size() >= 2; }, kBound);
  hold_.open();
  auto events = waitEnd("cb");
  ASSERT_GE(events.size(), 4u);
  for (const auto& a : events) {
    Json whole = {{"status", a.status}, {"message", a.message}, {"keepCallback", a.keepCallback}};
    EXPECT_EQ(a.text, qx_JSONFragment(whole));
  }
  EXPECT_EQ(events[1].message["responseText"], std::string("a\"b\\c\n\t\x01\x1f\x7f", 10));
  EXPECT_EQ(events[events.size() - 2].message["responseText"],
            std::string("a\"b\\c\n\t\x01\x1f\x7f\xc3\xa9\r\b\f/\"\\\x00z", 20));
}

TEST_F(KXXHRTest, LongTextsAreEscapedAsTheCoreWouldEscapeThem) {
  open("u", server_.url("/long-escapes"));
  call("send", Json{"u", "cb"});
  t_->loop().runUntil([&] { return t_->sink().answersFor("cb").size() >= 2; }, kBound);
  hold_.open();
  auto events = waitEnd("cb");
  ASSERT_GE(events.size(), 4u);
  for (const auto& a : events) {
    Json whole = {{"status", a.status}, {"message", a.message}, {"keepCallback", a.keepCallback}};
    EXPECT_EQ(a.text, qx_JSONFragment(whole));
  }
  EXPECT_EQ(events[events.size() - 2].message["responseText"], longEscapesBody());
}

TEST_F(KXXHRTest, TheCharsetDecidesHowTheBodyDecodes) {
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> override;
    std::optional<std::string> text;  // nothing: failed with 406
  };
  const Case cases[] = {
      {"GBK header", "/charset/GBK", std::nullopt, kGbText},
      {"gb2312 header", "/charset/gb2312", std::nullopt, kGbText},
      {"gb18030 header", "/charset/gb18030", std::nullopt, kGbText},
      {"utf-8 header", "/charset/utf-8", std::nullopt, std::nullopt},
      {"override names gb2312", "/charset/utf-8", "text/plain; charset=GB2312", kGbText},
      {"override mentions gbk", "/charset/utf-8", "text/x-gbk", kGbText},
      {"override names utf-8", "/charset/gbk", "text/plain; charset=utf-8", std::nullopt},
      {"unknown charset reads UTF-8", "/charset/x-unknown", std::nullopt, std::nullopt},
      {"binary", "/binary", std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string uuid = "u" + std::to_string(n), cb = "cb" + std::to_string(n++);
    if (c.override) call("overrideMimeType", Json{uuid, *c.override});
    open(uuid, server_.url(c.path));
    auto events = fetch(uuid, cb);
    ASSERT_GE(events.size(), 2u) << c.what;
    if (c.text) {
      EXPECT_EQ(events[events.size() - 2].message["responseText"], *c.text) << c.what;
      EXPECT_EQ(events.back().message["readyState"], 4) << c.what;
      EXPECT_FALSE(events.back().message.contains("error")) << c.what;
    } else {
      EXPECT_EQ(events.back().message, failedWith(406)) << c.what;
      EXPECT_FALSE(events[events.size() - 2].message.contains("responseText")) << c.what;
    }
  }
}

TEST_F(KXXHRTest, StatusCodesRedirectsAndBodiesOfOtherMethods) {
  open("a", server_.url("/missing"));
  auto missing = fetch("a", "cb-a");
  EXPECT_EQ(missing[0].message["status"], 404);
  EXPECT_EQ(missing[0].message["statusText"], "not found");
  EXPECT_EQ(missing.back().message, (Json{{"readyState", 4}, {"revSize", 4}}));

  open("b", server_.url("/empty"));
  auto empty = fetch("b", "cb-b");
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[0].message["statusText"], "no content");
  EXPECT_EQ(empty.back().message, (Json{{"readyState", 4}, {"revSize", 0}}));

  open("c", server_.url("/redirect"));
  auto redirected = fetch("c", "cb-c");
  EXPECT_EQ(redirected[0].message["status"], 200);
  EXPECT_EQ(redirected[redirected.size() - 2].message["responseText"], kUtf8Body);
  EXPECT_EQ(server_.requestsFor("/utf8").at(0).header("Cookie"), "hop=1");

  open("d", server_.url("/echo"), Json::array(), "PUT");
  auto put = fetch("d", "cb-d", "x=1");
  EXPECT_EQ(put[put.size() - 2].message["responseText"], "PUT x=1");

  open("e", server_.url("/see-other"), Json::array(), "POST");
  auto seeOther = fetch("e", "cb-e", "x=1");
  EXPECT_EQ(seeOther[0].message["status"], 200);
  EXPECT_EQ(server_.requestsFor("/echo").back().method, "GET");

  open("f", server_.url("/keep-method"), Json::array(), "POST");
  auto kept = fetch("f", "cb-f", "y=2");
  EXPECT_EQ(kept[kept.size() - 2].message["responseText"], "POST y=2");

  open("g", server_.url("/loop"));
  EXPECT_EQ(fetch("g", "cb-g").back().message, failedWith(0));
  EXPECT_EQ(server_.requestsFor("/loop").size(), 21u);

  open("h", server_.url("/repeated"));
  EXPECT_EQ(fetch("h", "cb-h")[0].message["header"]["X-Twice"], "a, b");
}

TEST_F(KXXHRTest, ATimedOutRequestFailsWithStatusZero) {
  // The server holds its answer until the test is over: only the time-out ends the load.
  open("u", server_.url("/stall"), Json{nullptr, nullptr, 300});
  auto events = fetch("u", "cb");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, failedWith(0));
  EXPECT_EQ(plugin().connectionCountForTesting(), 0u);
}

TEST_F(KXXHRTest, TimeOutsInMilliseconds) {
  const std::pair<Json, double> cases[] = {
      {Json{nullptr, nullptr, 3000}, 3}, {Json::array(), 120},    {Json{nullptr, nullptr, 0}, 120},
      {Json{nullptr, nullptr, -5}, 120}, {Json{nullptr, nullptr, "1500"}, 1.5}, {Json{nullptr, nullptr, Json::object()}, 120},
  };
  for (const auto& [more, seconds] : cases) {
    open("t", server_.url("/utf8"), more);
    EXPECT_DOUBLE_EQ(plugin().connectionForTesting("t")->timeout, seconds) << more.dump();
  }
}

TEST_F(KXXHRTest, AbortStopsSilentlyAndTheUuidStartsCleanAgain) {
  open("u", server_.url("/split"));
  call("send", Json{"u", "cb"});
  t_->loop().runUntil([&] { return t_->sink().answersFor("cb").size() >= 2; }, kBound);
  ASSERT_EQ(t_->sink().answersFor("cb").size(), 2u);
  EXPECT_EQ(plugin().connectionForTesting("u")->statusCode, 200);
  call("abort", Json{"u"});
  hold_.open();
  ASSERT_TRUE(KWNetConnection::waitIdleForTesting(kBound));
  t_->loop().runUntilIdle();
  EXPECT_EQ(t_->sink().answersFor("cb").size(), 2u);
  EXPECT_EQ(plugin().connectionCountForTesting(), 1u);

  // Reopened: a failure before any response says 0, not the aborted request's 200.
  open("u", "http://127.0.0.1:1/");
  EXPECT_EQ(fetch("u", "cb2").back().message, failedWith(0));
  open("u", server_.url("/utf8"));
  EXPECT_EQ(fetch("u", "cb3").back().message["readyState"], 4);
  EXPECT_EQ(t_->sink().answersFor("cb").size(), 2u);
}

TEST_F(KXXHRTest, RefusedAddressesMethodsAndHeadersSendNothing) {
  struct Case {
    const char* what;
    Json url;
    Json verb;
    Json headers;
  };
  const Case cases[] = {
      {"file address", "file:///etc/passwd", "GET", nullptr},
      {"ftp address", "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x", "GET", nullptr},
      {"no address", 5, "GET", nullptr},
      {"CRLF in a value", server_.url("/echo"), "GET", {{"X-A", "1\r\nX-Injected: 2"}}},
      {"LF in a value", server_.url("/echo"), "GET", {{"X-A", "1\nX-Injected: 2"}}},
      {"CRLF in a name", server_.url("/echo"), "GET", {{"X-A\r\nX-B", "1"}}},
      {"space in a name", server_.url("/echo"), "GET", {{"X A", "1"}}},
      {"empty name", server_.url("/echo"), "GET", {{"", "1"}}},
      {"request line in the method", server_.url("/echo"), "GET /evil HTTP/1.1\r\nX: y", nullptr},
      {"space in the method", server_.url("/echo"), "BAD METHOD", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string uuid = "u" + std::to_string(n), cb = "cb" + std::to_string(n++);
    call("open", Json{uuid, c.verb, c.url});
    auto events = fetch(uuid, cb, nullptr, c.headers);
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0].message, failedWith(0)) << c.what;
  }
  EXPECT_TRUE(server_.requests().empty());

  open("r", server_.url("/to-file"));
  EXPECT_EQ(fetch("r", "cb-r").back().message, failedWith(0));
}

// The page hears only what the failed event carries (or nothing, for a request never
// opened); the system log says what went wrong.
TEST_F(KXXHRTest, WhatTheAnswersLeaveOutTheLogSays) {
  struct Case {
    const char* what;
    std::optional<Json> url;  // nothing: the request is never opened
    const char* line;
  };
  const Case cases[] = {
      {"never opened", std::nullopt, "XHR send: \"q0\" was never opened (or has ended); nothing is sent"},
      {"relative address", Json("relative/a.txt"), "XHR \"q1\" failed: "},
      {"connection refused", Json("http://127.0.0.1:1/x"), "XHR \"q2\" failed: "},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string uuid = "q" + std::to_string(n), cb = "cq" + std::to_string(n++);
    ::testing::internal::CaptureStderr();
    if (c.url) call("open", Json{uuid, "GET", *c.url});
    call("send", Json{uuid, cb});
    if (c.url) {
      auto events = waitEnd(cb);
      ASSERT_EQ(events.size(), 1u) << c.what;
      EXPECT_EQ(events[0].message, failedWith(0)) << c.what;
    }
    std::string log = ::testing::internal::GetCapturedStderr();
    size_t at = log.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.what << ": " << log;
    // A failure's line goes on with the reason.
    if (c.url) {
      EXPECT_GT(log.find('\n', at), at + std::string(c.line).size()) << c.what << ": " << log;
    }
  }
}

TEST_F(KXXHRTest, HostileArgumentsAreIgnored) {
  call("send", Json{"never-opened", "cb0"});
  call("send", Json{5, "cb0"});
  call("open", Json{Json::object(), "GET", server_.url("/utf8")});
  call("abort", Json{"nobody"});
  ASSERT_TRUE(t_->call("XHR", "send", std::nullopt).ok());
  ASSERT_TRUE(t_->call("XHR", "open", std::nullopt).ok());
  EXPECT_TRUE(t_->sink().answersFor("cb0").empty());
  EXPECT_EQ(plugin().connectionCountForTesting(), 0u);

  // Header lists that are not dictionaries, and values that are not strings, send none.
  const Json lists[] = {"X-A: 1", Json{"X-A", "1"}, 7, Json{{"X-N", 5}, {"X-S", "s"}}};
  int n = 0;
  for (const Json& headers : lists) {
    std::string uuid = "h" + std::to_string(n), cb = "cbh" + std::to_string(n++);
    open(uuid, server_.url("/echo"));
    auto events = fetch(uuid, cb, nullptr, headers);
    ASSERT_GE(events.size(), 2u) << headers.dump();
    Json seen = Json::parse(events[events.size() - 2].message["responseText"].get<std::string>());
    EXPECT_FALSE(seen.contains("X-A")) << headers.dump();
    EXPECT_FALSE(seen.contains("X-N")) << headers.dump();
  }
  EXPECT_EQ(server_.requestsFor("/echo").back().header("X-S"), "s");

  // A synchronous call of an action runs on the main thread all the same.
  ASSERT_TRUE(t_->call("XHR", "open", Json{"s", "GET", server_.url("/utf8")}, true).ok());
  ASSERT_TRUE(t_->call("XHR", "send", Json{"s", "cbs"}, true).ok());
  EXPECT_EQ(waitEnd("cbs").back().message["readyState"], 4);

  call("overrideMimeType", Json{"m", 5});
  EXPECT_EQ(plugin().connectionCountForTesting(), 1u);
}

TEST_F(KXXHRTest, TwoRequestsRunSideBySide) {
  open("one", server_.url("/utf8"));
  open("two", server_.url("/charset/gbk"));
  call("send", Json{"one", "cb1"});
  call("send", Json{"two", "cb2"});
  auto a = waitEnd("cb1");
  auto b = waitEnd("cb2");
  EXPECT_EQ(a[a.size() - 2].message["responseText"], kUtf8Body);
  EXPECT_EQ(b[b.size() - 2].message["responseText"], kGbText);
  EXPECT_EQ(plugin().connectionCountForTesting(), 0u);
}

// A fast body makes few whole-text events (the last one everything), written off the
// main thread, in order.
TEST_F(KXXHRTest, ALargeBodyMakesFewWholeTextEventsBuiltOffTheMainThread) {
  const std::string body = bigBody(size_t{8} << 20);
  open("u", server_.url("/big"));
  auto events = fetch("u", "cb");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().message["status"], 200);
  EXPECT_EQ(events.back().message, (Json{{"readyState", 4}, {"revSize", body.size()}}));
  std::vector<size_t> sizes;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    const LMRPageAnswer& a = events[i];
    sizes.push_back(a.message["revSize"].get<size_t>());
    // A large text's event is written on a worker; a small one costs the loop little.
    if (sizes.back() > XHRTransfer::kInlineEventBytes) {
      EXPECT_NE(a.thread, std::this_thread::get_id()) << i;
    }
    ASSERT_TRUE(a.message.contains("responseText"));
    EXPECT_EQ(a.message["responseText"].get_ref<const std::string&>(), std::string_view(body).substr(0, sizes.back()));
  }
  // Doubling allows about a dozen; a loaded machine's pauses add a few (a pause shows
  // what is held), never one per chunk (128 here).
  for (size_t i = 1; i < sizes.size(); ++i) EXPECT_GT(sizes[i], sizes[i - 1]) << i;
  EXPECT_EQ(sizes.back(), body.size());
  EXPECT_LE(sizes.size(), 20u);
}

// A body's text is escaped once and held once: every data event of a download whose
// length was announced shares the one escaped text (each up to its own length) rather
// than a copy of it, and reads as the body so far; the text never moves to a larger
// buffer while events hold it, however dense its escapes (two memories of it at once).
TEST_F(KXXHRTest, TheEventsOfADownloadShareOneEscapedText) {
  std::string sparse = bigBody(size_t{8} << 20);
  for (size_t i = 50; i + 2 < sparse.size(); i += 100) sparse.replace(i, 3, i % 200 == 50 ? "\n\"\\" : "\xc3\xa9!");
  // A JSON-like line: about a fifth of its bytes escaped, one of them as \u00XX.
  std::string dense;
  const std::string line = "{\"name\": \"caf\xc3\xa9\", \"path\": \"C:\\\\data\", \"note\": \"a\tb\x01\"}\n";
  while (dense.size() + line.size() <= (size_t{8} << 20)) dense += line;
  for (const std::string* body : {&sparse, &dense}) {
    SCOPED_TRACE(body == &sparse ? "sparse escapes" : "dense escapes");
    const std::string path = body == &sparse ? "/sparse" : "/dense";
    server_.server().Get(path, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body->size(), "text/plain; charset=utf-8",
                               [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, std::min<size_t>(length, 64 << 10));
                               });
    });
    struct Sharing : LMRPageSink {
      std::shared_ptr<LMRPageSink> next;
      std::mutex mutex;
      std::set<const char*> buffers;
      size_t shared = 0;
      void deliverAnswer(const LMRPageAnswer& a) override {
        if (a.sharedText && !a.sharedText->shared.empty()) {
          std::lock_guard g(mutex);
          buffers.insert(a.sharedText->shared.data());
          ++shared;
        }
        next->deliverAnswer(a);
      }
      void evaluateScript(const std::string&, uint64_t, const std::string&) override {}
    };
    auto sharing = std::make_shared<Sharing>();
    sharing->next = t_->app()->pageSink();
    plugin().setPageReply(sharing);
    t_->sink().clear();
    open("u", server_.url(path));
    auto events = fetch("u", "cb");
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.back().message, (Json{{"readyState", 4}, {"revSize", body->size()}}));
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      const Json& m = events[i].message;
      ASSERT_TRUE(m.contains("responseText")) << i;
      EXPECT_EQ(m["responseText"].get_ref<const std::string&>(),
                std::string_view(*body).substr(0, m["revSize"].get<size_t>()))
          << i;
    }
    std::lock_guard g(sharing->mutex);
    EXPECT_EQ(sharing->shared, events.size() - 2);
    EXPECT_EQ(sharing->buffers.size(), 1u);
  }
}

// An abort may come while a worker writes a large event and the transfer waits for it:
// the request still ends, its connection is let go, and the uuid starts clean.
TEST_F(KXXHRTest, AnAbortDuringALargeEventEndsTheRequestCleanly) {
  const std::string body = bigBody(size_t{8} << 20);
  for (size_t seen : {2u, 3u, 4u}) {
    const std::string cb = "cb" + std::to_string(seen);
    open("u", server_.url("/big"));
    call("send", Json{"u", cb});
    t_->loop().runUntil([&] { return t_->sink().answersFor(cb).size() >= seen; }, vor::seconds(60));
    call("abort", Json{"u"});
    ASSERT_TRUE(KWNetConnection::waitIdleForTesting(kBound)) << seen;
    ASSERT_TRUE(vor::waitGlobalQueuesIdle(kBound));
    t_->loop().runUntilIdle();
    // What came is whole (the request may have ended before the abort).
    for (const auto& a : t_->sink().answersFor(cb)) {
      if (!a.keepCallback) {
        EXPECT_EQ(a.message, (Json{{"readyState", 4}, {"revSize", body.size()}}));
      }
      if (a.message.contains("responseText")) {
        const auto& text = a.message["responseText"].get_ref<const std::string&>();
        EXPECT_EQ(text, std::string_view(body).substr(0, text.size()));
      }
    }
    open("u", server_.url("/utf8"));
    EXPECT_EQ(fetch("u", "again" + cb).back().message["readyState"], 4);
  }
  EXPECT_EQ(plugin().connectionCountForTesting(), 0u);
}

// However slow a turn of the main loop, each request takes its share of it: with no time
// at all for body work, a large download still arrives whole.
TEST_F(KXXHRTest, ADownloadGoesOnWhenEveryTurnIsOverItsBudget) {
  KWNetConnection::setTurnBudgetForTesting(vor::Duration::zero());
  const std::string body = bigBody(size_t{8} << 20);
  open("u", server_.url("/big"));
  auto events = fetch("u", "cb");
  KWNetConnection::setTurnBudgetForTesting(std::nullopt);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().message, (Json{{"readyState", 4}, {"revSize", body.size()}}));
}

// Bytes held for size reach the page once the stream pauses, and at its end.
TEST_F(KXXHRTest, APausingStreamShowsWhatItHas) {
  open("u", server_.url("/pauses"));
  call("send", Json{"u", "cb"});
  auto sawText = [&](const std::string& text) {
    return t_->loop().runUntil(
        [&] {
          auto a = t_->sink().answersFor("cb");
          return !a.empty() && a.back().message.value("responseText", "") == text;
        },
        kBound);
  };
  ASSERT_TRUE(sawText("aaaa"));
  hold_.open();
  ASSERT_TRUE(sawText("aaaab"));
  second_.open();
  auto events = waitEnd("cb");
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3].message["responseText"], "aaaabc");
}

TEST_F(KXXHRTest, ABodyOverTheCapFailsAndSaysWhy) {
  XHRTransfer::setMaxBodyBytesForTesting(size_t{1} << 20);
  open("u", server_.url("/big"));
  auto events = fetch("u", "cb");
  ASSERT_GE(events.size(), 2u);
  const Json& last = events.back().message;
  EXPECT_EQ(last.value("readyState", 0), 4);
  EXPECT_EQ(last.value("status", 0), 200);
  EXPECT_EQ(last.value("error", false), true);
  EXPECT_NE(last.value("errorMessage", "").find("256 MiB"), std::string::npos);
  for (const auto& a : events) EXPECT_LE(a.message.value("revSize", size_t{0}), size_t{1} << 20);
  EXPECT_EQ(plugin().connectionCountForTesting(), 0u);
}

// The connection's side of a refused body: bytes an observer paused for come again on
// resume, and refusing them then still ends the request (curl leaves it to us).
struct RefusingObserver : KWNetTransferObserver {
  bool pausedOnce = false;
  void transferResponse(const KWNetResponse&) override {}
  Flow transferData(std::string_view) override {
    if (pausedOnce) return Flow::Stop;
    pausedOnce = true;
    vor::dispatchMain([this] { resumeTransfer(); });
    return Flow::Pause;
  }
  int transferTick() override { return 1000; }
  bool transferDone() override { return true; }
};

struct EndDelegate : KWNetConnectionDelegate {
  void netConnection(KWNetConnection*, const KWNetResponse&) override {}
  void netConnection(KWNetConnection*, std::string_view) override {}
  void netConnectionFinished(KWNetConnection*) override { finished = true; }
  void netConnection(KWNetConnection*, const vor::Error&) override { failed = true; }
  bool finished = false, failed = false;
};

TEST_F(KXXHRTest, BytesRefusedAfterAPauseEndTheRequest) {
  auto connection = rt::make<KWNetConnection>();
  EndDelegate delegate;
  connection->setDelegate(&delegate);
  connection->setTransferObserver(std::make_shared<RefusingObserver>());
  connection->setReqUrl(server_.url("/utf8"));
  connection->setTimeoutInterval(60);
  connection->start();
  EXPECT_TRUE(t_->loop().runUntil([&] { return delegate.failed || delegate.finished; }, kBound));
  EXPECT_TRUE(delegate.failed);
  EXPECT_FALSE(connection->isRunning());
  connection->setDelegate(nullptr);
}

size_t entriesIn(const char* folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Slow requests run on the main loop: each costs its connection, not a thread and a
// multi handle's descriptors.
TEST_F(KXXHRTest, ManySlowRequestsCostTheirConnectionsNotThreads) {
  constexpr size_t kRequests = 64;
  size_t threads = entriesIn("/proc/self/task"), fds = entriesIn("/proc/self/fd");
  for (size_t i = 0; i < kRequests; ++i) {
    open("s" + std::to_string(i), server_.url("/stall"));
    call("send", Json{"s" + std::to_string(i), "cb" + std::to_string(i)});
  }
  // Each connection is two descriptors here (the server is in this process too).
  t_->loop().runUntil([&] { return entriesIn("/proc/self/fd") >= fds + 2 * kRequests; }, vor::seconds(5));
  // Not a thread each: the pool, and whatever the machine adds (sanitizers, the server).
  EXPECT_LE(entriesIn("/proc/self/task"), threads + kRequests / 4);
  EXPECT_LE(entriesIn("/proc/self/fd"), fds + 2 * kRequests + 16);
  hold_.open();
  for (size_t i = 0; i < kRequests; ++i) {
    auto events = waitEnd("cb" + std::to_string(i));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().message["readyState"], 4);
  }
}

TEST_F(KXXHRTest, CookiesAreTheCoreStoresAndCredentialsStayWithTheirHost) {
  open("s", server_.url("/set-cookie"));
  fetch("s", "cb-s");
  auto cookies = QXYonCookieManager::sharedManager().cookies();
  ASSERT_EQ(cookies.size(), 1u);  // example.com's is not 127.0.0.1's to set
  EXPECT_EQ(cookies[0].name, "sid");
  EXPECT_EQ(cookies[0].domain, "127.0.0.1");

  // Redirected to another host: the page's credentials and the first host's cookies
  // stay behind; other headers go on.
  server_.server().Get("/away", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server_.url("/echo", "localhost"));
  });
  open("x", server_.url("/away"), Json{"user", "secret"});
  auto events = fetch("x", "cb-x", nullptr, Json{{"Authorization", "Bearer t"}, {"X-Other", "1"}});
  EXPECT_EQ(events.back().message["readyState"], 4);
  auto first = server_.requestsFor("/away").at(0);
  EXPECT_EQ(first.header("Authorization"), "Bearer t");
  EXPECT_EQ(first.header("Cookie"), "sid=abc");
  auto second = server_.requestsFor("/echo").at(0);
  EXPECT_EQ(second.header("Authorization"), "");
  EXPECT_EQ(second.header("Cookie"), "");
  EXPECT_EQ(second.header("X-Other"), "1");

  open("y", server_.url("/away"), Json{"user", "secret"});
  fetch("y", "cb-y");
  EXPECT_EQ(server_.requestsFor("/away").at(1).header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(server_.requestsFor("/echo").at(1).header("Authorization"), "");
}

TEST_F(KXXHRTest, HttpOnlyCookiesStayHttpOnlyAndSetCookieIsNotShown) {
  server_.server().Get("/http-only", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=abc; Path=/; HttpOnly");
    res.set_header("Set-Cookie", "seen=1; Path=/");
    res.set_header("X-Kept", "1");
    res.set_content("ok", "text/plain");
  });
  open("h", server_.url("/http-only"));
  auto events = fetch("h", "cb-h");
  bool sawHeaders = false;
  for (const auto& e : events) {
    if (!e.message.contains("header")) continue;
    sawHeaders = true;
    for (const auto& [name, value] : e.message["header"].items()) {
      std::string n = name;
      std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
      EXPECT_NE(n, "set-cookie") << value;
    }
    EXPECT_EQ(e.message["header"].value("X-Kept", ""), "1");
  }
  EXPECT_TRUE(sawHeaders);
  std::map<std::string, bool> httpOnly;
  for (const auto& c : QXYonCookieManager::sharedManager().cookies()) httpOnly[c.name] = c.httpOnly;
  EXPECT_EQ(httpOnly, (std::map<std::string, bool>{{"seen", false}, {"sid", true}}));
}

TEST(KXXHRTlsTest, CertificatesAreVerifiedAlwaysAgainstTheTrustedAuthorities) {
  vor::TempDir dir;
  auto certs = TestCertificates::make(dir / "certs");
  ASSERT_TRUE(certs.ok());
  LoopbackServer server(certs.serverCertPem, certs.serverKeyPem);
  server.server().Get("/hi", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  ASSERT_TRUE(server.start());
  vor::ScopedTrustedCA trust;
  {
    LMRTestApplication t(Json{{"features", {{"XHR", "KXXHR"}}}});
    t.app()->appInfo()->setDefSSLActive(false);  // asks for no checks: not honoured
    auto run = [&](const std::string& uuid) {
      EXPECT_TRUE(t.call("XHR", "open", Json{uuid, "GET", server.url("/hi")}).ok());
      EXPECT_TRUE(t.call("XHR", "send", Json{uuid, uuid}).ok());
      t.loop().runUntil([&] {
        auto a = t.sink().answersFor(uuid);
        return !a.empty() && !a.back().keepCallback;
      }, kBound);
      return t.sink().answersFor(uuid);
    };
    EXPECT_EQ(run("untrusted").back().message, failedWith(0));
    // The variables curl and OpenSSL users set: the curl tool's own, OpenSSL's file and
    // OpenSSL's folder of hashed certificates.
    std::string hashed = dir / "hashed";
    ASSERT_EQ(std::system(("mkdir -p '" + hashed + "' && cp '" + certs.caPem + "' '" + hashed +
                           "/ca.pem' && openssl rehash '" + hashed + "' >/dev/null 2>&1").c_str()), 0);
    const std::pair<const char*, std::string> ways[] = {
        {"SSL_CERT_FILE", certs.caPem}, {"CURL_CA_BUNDLE", certs.caPem}, {"SSL_CERT_DIR", hashed}};
    for (const auto& [variable, value] : ways) {
      vor::ScopedTrustedCA only;
      ::setenv(variable, value.c_str(), 1);
      auto trusted = run(std::string("trusted-") + variable);
      ASSERT_GE(trusted.size(), 2u) << variable;
      EXPECT_EQ(trusted[trusted.size() - 2].message["responseText"], "hi") << variable;
    }
  }
  EXPECT_TRUE(KWNetConnection::waitIdleForTesting(kBound));
}

TEST(QXURLEncodeTest, EscapesOnlyWhatCannotStandInAnAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/a%20b", "http://h/a%20b"},
      {"http://h/?q=1&r=a/b#f", "http://h/?q=1&r=a/b#f"},
      {"http://h/\xe4\xb8\xad", "http://h/%E4%B8%AD"},
      {"http://h/\"<>\\^`{|}", "http://h/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"http://h/\r\n", "http://h/%0D%0A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(qx_URLEncode(in), out) << in;
}

}  // namespace
