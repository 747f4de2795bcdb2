/*
 * Drives the plugin's actions against a local server and checks the events a page would receive:
 * their order, keys, decoded text and closing answer. A typical test opens a uuid, sends it with a
 * callback id, runs the main loop until the closing event and reads that callback's answers. When
 * a response arrives, its headers are the first entry and the closing event the last; the entry
 * before the last is the final data event if the body had bytes. Tests that need a half-received
 * body wait for two events, then open `hold_` to let the server go on.
 */
#include "plugins/xhr/testing/XHRFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace vor::xhr::testing;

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
  // The keys are read in iteration order, so this fixes their order and not just their presence;
  // an alphabetical object would start with "header".
  EXPECT_EQ(std::vector<std::string>({"readyState", "status", "header", "statusText", "lengthComputable", "totalSize"}),
            [&] {
              std::vector<std::string> keys;
              for (auto& [k, v] : h.items()) keys.push_back(k);
              return keys;
            }());
  // Covers the data events between the headers and the closing event. Their number is not fixed,
  // as it depends on how the body arrives; with three events only index 1 is checked.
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
  // Two events are the headers and the first data event; the server holds the rest of the body
  // back until `hold_` opens.
  t_->loop().runUntil([&] { return t_->sink().countFor("cb") >= 2; }, kBound);
  auto first = t_->sink().answersFor("cb");
  ASSERT_EQ(first.size(), 2u);
  // This response announces no length, so the size is reported as 0 and marked as not computable.
  EXPECT_EQ(first[0].message["lengthComputable"], false);
  EXPECT_EQ(first[0].message["totalSize"], 0);
  EXPECT_FALSE(first[1].message.contains("responseText"));
  // The three bytes are "ab" and the first half of a two-byte character, so they are counted but
  // give no text yet.
  EXPECT_EQ(first[1].message["revSize"], 3);
  hold_.open();
  auto events = waitEnd("cb");
  // The literal is in two parts because a hex escape takes every hex digit that follows: "\xa9cd"
  // would be read as one escape. The two bytes of the character, with "ab" and "cd", make the 6 of
  // `revSize`.
  EXPECT_EQ(events[events.size() - 2].message["responseText"], "ab\xc3\xa9" "cd");
  EXPECT_EQ(events.back().message, (Json{{"readyState", 4}, {"revSize", 6}}));
}

// The data events' texts are written from text escaped piece by piece: each must be
// the core's own serialisation of the answer.
TEST_F(KXXHRTest, EveryAnswerTextIsTheSerialisedAnswer) {
  open("u", server_.url("/escapes"));
  call("send", Json{"u", "cb"});
  t_->loop().runUntil([&] { return t_->sink().countFor("cb") >= 2; }, kBound);
  hold_.open();
  auto events = waitEnd("cb");
  ASSERT_GE(events.size(), 4u);
  for (const auto& a : events) {
    // Rebuilds the answer from its parsed parts and compares it byte for byte with the text that
    // was delivered, so a different escape for the same character fails as well.
    Json whole = {{"status", a.status}, {"message", a.message}, {"keepCallback", a.keepCallback}};
    EXPECT_EQ(a.text, qx_JSONFragment(whole));
  }
  EXPECT_EQ(events[1].message["responseText"], std::string("a\"b\\c\n\t\x01\x1f\x7f", 10));
  // The length is given because the 19th byte is a NUL; without it the string would end after 18
  // bytes and lose the last two.
  EXPECT_EQ(events[events.size() - 2].message["responseText"],
            std::string("a\"b\\c\n\t\x01\x1f\x7f\xc3\xa9\r\b\f/\"\\\x00z", 20));
}

TEST_F(KXXHRTest, LongTextsAreEscapedAsTheCoreWouldEscapeThem) {
  open("u", server_.url("/long-escapes"));
  call("send", Json{"u", "cb"});
  t_->loop().runUntil([&] { return t_->sink().countFor("cb") >= 2; }, kBound);
  hold_.open();
  auto events = waitEnd("cb");
  ASSERT_GE(events.size(), 4u);
  for (const auto& a : events) {
    Json whole = {{"status", a.status}, {"message", a.message}, {"keepCallback", a.keepCallback}};
    EXPECT_EQ(a.text, qx_JSONFragment(whole));
  }
  // The loop above can't notice lost or doubled bytes if message and text share the error, so the
  // text is also compared with the expected body.
  EXPECT_EQ(events[events.size() - 2].message["responseText"], longEscapesBody());
}

TEST_F(KXXHRTest, TheCharsetDecidesHowTheBodyDecodes) {
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> override;
    std::optional<std::string> text;  // nothing: failed with 406
  };
  // Under /charset the body is GB text whatever the label says: a GB choice gives `kGbText`, while
  // reading it as UTF-8 fails. The override rows show it beating the header both ways,
  // "text/x-gbk" by its mention of "gbk" alone.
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
    // May come before `open`, since a request is made for a uuid not seen yet and opening it does
    // not clear the override. It has to come before `send`, which hands the type to the transfer.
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
      // The entry before the failure is the headers or a data event without text: the page never
      // gets a wrongly decoded body.
      EXPECT_FALSE(events[events.size() - 2].message.contains("responseText")) << c.what;
    }
  }
}

TEST_F(KXXHRTest, StatusCodesRedirectsAndBodiesOfOtherMethods) {
  open("a", server_.url("/missing"));
  auto missing = fetch("a", "cb-a");
  EXPECT_EQ(missing[0].message["status"], 404);
  EXPECT_EQ(missing[0].message["statusText"], "not found");
  // An HTTP error status is still a finished request: the 404 shows in the headers event, and the
  // closing event has no error.
  EXPECT_EQ(missing.back().message, (Json{{"readyState", 4}, {"revSize", 4}}));

  open("b", server_.url("/empty"));
  auto empty = fetch("b", "cb-b");
  // Headers and finish only: a response without a body makes no data event.
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[0].message["statusText"], "no content");
  EXPECT_EQ(empty.back().message, (Json{{"readyState", 4}, {"revSize", 0}}));

  open("c", server_.url("/redirect"));
  auto redirected = fetch("c", "cb-c");
  EXPECT_EQ(redirected[0].message["status"], 200);
  EXPECT_EQ(redirected[redirected.size() - 2].message["responseText"], kUtf8Body);
  // The request that follows the redirect already carries the cookie, so cookies take effect
  // between hops.
  EXPECT_EQ(server_.requestsFor("/utf8").at(0).header("Cookie"), "hop=1");

  open("d", server_.url("/echo"), Json::array(), "PUT");
  auto put = fetch("d", "cb-d", "x=1");
  EXPECT_EQ(put[put.size() - 2].message["responseText"], "PUT x=1");

  open("e", server_.url("/see-other"), Json::array(), "POST");
  auto seeOther = fetch("e", "cb-e", "x=1");
  EXPECT_EQ(seeOther[0].message["status"], 200);
  // The POST goes on as a GET after this redirect, whereas the next case keeps both method and
  // body.
  EXPECT_EQ(server_.requestsFor("/echo").back().method, "GET");

  open("f", server_.url("/keep-method"), Json::array(), "POST");
  auto kept = fetch("f", "cb-f", "y=2");
  EXPECT_EQ(kept[kept.size() - 2].message["responseText"], "POST y=2");

  open("g", server_.url("/loop"));
  EXPECT_EQ(fetch("g", "cb-g").back().message, failedWith(0));
  // The first request and 20 followed redirects; the next one is refused. The failure says status
  // 0, so the redirect responses on the way do not count as the request's status.
  EXPECT_EQ(server_.requestsFor("/loop").size(), 21u);

  open("h", server_.url("/repeated"));
  // A header sent twice reaches the page as one value, joined with a comma and a space.
  EXPECT_EQ(fetch("h", "cb-h")[0].message["header"]["X-Twice"], "a, b");
}

TEST_F(KXXHRTest, ATimedOutRequestFailsWithStatusZero) {
  // The server holds its answer until the test is over: only the time-out ends the load.
  open("u", server_.url("/stall"), Json{nullptr, nullptr, 300});
  auto events = fetch("u", "cb");
  // No response came, so no headers event precedes the failure.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, failedWith(0));
  EXPECT_EQ(plugin().connectionCountForTesting(), 0u);
}

TEST_F(KXXHRTest, TimeOutsInMilliseconds) {
  // Each list holds user, password and time-out, as they follow the url in `open:`. Milliseconds
  // become seconds, and a number in a string counts: "1500" gives 1.5.
  const std::pair<Json, double> cases[] = {
      {Json{nullptr, nullptr, 3000}, 3}, {Json::array(), 120},    {Json{nullptr, nullptr, 0}, 120},
      {Json{nullptr, nullptr, -5}, 120}, {Json{nullptr, nullptr, "1500"}, 1.5}, {Json{nullptr, nullptr, Json::object()}, 120},
  };
  for (const auto& [more, seconds] : cases) {
    // One uuid is opened again and again without being sent, so its request is reused. The second
    // case therefore also shows that a missing time-out returns to 120 and does not keep the 3 set
    // before.
    open("t", server_.url("/utf8"), more);
    EXPECT_DOUBLE_EQ(plugin().connectionForTesting("t")->timeout, seconds) << more.dump();
  }
}

TEST_F(KXXHRTest, AbortStopsSilentlyAndTheUuidStartsCleanAgain) {
  open("u", server_.url("/split"));
  call("send", Json{"u", "cb"});
  t_->loop().runUntil([&] { return t_->sink().countFor("cb") >= 2; }, kBound);
  ASSERT_EQ(t_->sink().answersFor("cb").size(), 2u);
  EXPECT_EQ(plugin().connectionForTesting("u")->statusCode, 200);
  call("abort", Json{"u"});
  hold_.open();
  // The hold is opened and the loop run dry first, so that an event still on its way after the
  // abort would have arrived and be counted below.
  ASSERT_TRUE(KWNetConnection::waitIdleForTesting(kBound));
  t_->loop().runUntilIdle();
  EXPECT_EQ(t_->sink().answersFor("cb").size(), 2u);
  // An abort keeps the request in the table; only a finished or failed event removes it.
  EXPECT_EQ(plugin().connectionCountForTesting(), 1u);

  // Reopened: a failure before any response says 0, not the aborted request's 200.
  open("u", "http://127.0.0.1:1/");
  EXPECT_EQ(fetch("u", "cb2").back().message, failedWith(0));
  open("u", server_.url("/utf8"));
  EXPECT_EQ(fetch("u", "cb3").back().message["readyState"], 4);
  // The later requests used other callback ids, and the aborted one's has heard nothing since.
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
    // Calls the action directly because the url and method here may be of the wrong type or
    // malformed.
    call("open", Json{uuid, c.verb, c.url});
    auto events = fetch(uuid, cb, nullptr, c.headers);
    // The single event is the failure, with no headers before it.
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0].message, failedWith(0)) << c.what;
  }
  // Checked before the redirect case below, which does reach the server: its first address is
  // allowed and only the redirect's target is refused.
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
    // The log lines in the table name q0, q1 and q2, so the order of the cases matters.
    std::string uuid = "q" + std::to_string(n), cb = "cq" + std::to_string(n++);
    ::testing::internal::CaptureStderr();
    if (c.url) call("open", Json{uuid, "GET", *c.url});
    call("send", Json{uuid, cb});
    // A request that was never opened has no closing event to wait for. For the others the failure
    // is logged before its event is sent, so once the event is here the line is in the captured
    // log.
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
      // The line must end beyond the fixed part, which means some reason follows "failed: ".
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
  // None of these calls registers a request, not even the `send` or `abort` of an unknown uuid.
  EXPECT_EQ(plugin().connectionCountForTesting(), 0u);

  // Header lists that are not dictionaries, and values that are not strings, send none.
  const Json lists[] = {"X-A: 1", Json{"X-A", "1"}, 7, Json{{"X-N", 5}, {"X-S", "s"}}};
  int n = 0;
  // The first three lists are a string, an array and a number. The last is a dictionary with one
  // value that is not a string: that header alone is left out.
  for (const Json& headers : lists) {
    std::string uuid = "h" + std::to_string(n), cb = "cbh" + std::to_string(n++);
    open(uuid, server_.url("/echo"));
    auto events = fetch(uuid, cb, nullptr, headers);
    ASSERT_GE(events.size(), 2u) << headers.dump();
    Json seen = Json::parse(events[events.size() - 2].message["responseText"].get<std::string>());
    EXPECT_FALSE(seen.contains("X-A")) << headers.dump();
    EXPECT_FALSE(seen.contains("X-N")) << headers.dump();
  }
  // The last request to /echo is the mixed dictionary's, so "X-S" arrived although "X-N" beside it
  // was dropped.
  EXPECT_EQ(server_.requestsFor("/echo").back().header("X-S"), "s");

  // A synchronous call of an action runs on the main thread all the same.
  ASSERT_TRUE(t_->call("XHR", "open", Json{"s", "GET", server_.url("/utf8")}, true).ok());
  ASSERT_TRUE(t_->call("XHR", "send", Json{"s", "cbs"}, true).ok());
  EXPECT_EQ(waitEnd("cbs").back().message["readyState"], 4);

  call("overrideMimeType", Json{"m", 5});
  // The mistyped type is ignored, yet the uuid's request is made: "s" left the table with its
  // closing event, so the one entry is "m".
  EXPECT_EQ(plugin().connectionCountForTesting(), 1u);
}

}  // namespace
