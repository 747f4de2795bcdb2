// The navigator feature through the built program's page channel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

Json parse(const std::optional<std::string>& line) {
  EXPECT_TRUE(line.has_value()) << "no line from the program";
  return line ? Json::parse(*line, nullptr, false) : Json();
}

TEST(Navigator, SafeAreaAndACookieThroughTheChannel) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  // The default phone: portrait, a notch (47 points on top, 34 for the home indicator).
  p.send(R"({"id":1,"feature":"Navigator","action":"getSafeAreaInsets","args":[],"sync":true})");
  Json insets = parse(p.readLine());
  ASSERT_EQ(insets["id"], 1) << insets;
  EXPECT_EQ(Json::parse(insets["result"].get<std::string>()),
            Json::parse(R"({"top":47,"left":0,"bottom":34,"right":0,)"
                        R"("deviceTop":47,"deviceLeft":0,"deviceBottom":34,"deviceRight":0})"));

  p.send(R"({"id":2,"feature":"Navigator","action":"setCookie","args":["https://example.com/a","sid=42; Path=/"],"sync":true})");
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":2,"result":null})"));
  p.send(R"({"id":3,"feature":"Navigator","action":"setCookie","args":["https://example.com/a","tok=x; HttpOnly; Path=/"],"sync":true})");
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":3,"result":null})"));
  p.send(R"({"id":4,"feature":"Navigator","action":"getCookie","args":["https://example.com/b"],"sync":true})");
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":4,"result":"sid=42"})"));
  p.send(R"({"id":5,"feature":"Navigator","action":"getCookie","args":["https://other.example/"],"sync":true})");
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":5,"result":"null"})"));
  p.send(R"({"id":6,"feature":"Navigator","action":"checkPermission","args":["RECORD"],"sync":true})");
  // The recorder module answers: the device has not been asked yet.
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":6,"result":"\"undetermined\""})"));
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  EXPECT_TRUE(rest.empty());
}

// Cookies are bounded as browsers bound them, and a refusal is said.
TEST(Navigator, CookiesAreBoundedAndARefusalIsSaid) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  auto set = [&](const std::string& url, const std::string& text) {
    p.send(Json({{"feature", "Navigator"}, {"action", "setCookie"}, {"args", {url, text}}}).dump());
  };
  auto get = [&](int id, const std::string& url) {
    p.send(Json({{"id", id}, {"feature", "Navigator"}, {"action", "getCookie"}, {"args", {url}}, {"sync", true}}).dump());
    Json j = parse(p.readLine());
    EXPECT_EQ(j["id"], id) << j;
    return j["result"].is_string() ? j["result"].get<std::string>() : std::string();
  };
  set("https://example.com/", "big=" + std::string(4093, 'v'));   // 4 096 bytes of name and value
  set("https://example.com/", "huge=" + std::string(4093, 'v'));  // 4 097
  std::string both = get(1, "https://example.com/");
  EXPECT_EQ(both.rfind("big=", 0), 0u);
  EXPECT_EQ(both.find("huge="), std::string::npos);
  for (int i = 0; i < 180; ++i) set("http://per.test/", "k" + std::to_string(i) + "=1");
  set("http://per.test/", "over=1");
  set("http://per.test/", "k7=changed");
  std::string per = get(2, "http://per.test/");
  EXPECT_EQ(std::count(per.begin(), per.end(), ';'), 179) << per;
  EXPECT_EQ(per.find("over="), std::string::npos);
  EXPECT_NE(per.find("k7=changed"), std::string::npos);
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  EXPECT_NE(p.errors().find("the cookie \"huge\" for example.com is not stored: its name and value are 4097 bytes, "
                            "more than the 4096 a cookie may hold"),
            std::string::npos)
      << p.errors();
  EXPECT_NE(p.errors().find("the cookie \"over\" for per.test is not stored: per.test has 180 cookies, the most a "
                            "domain may have"),
            std::string::npos)
      << p.errors();
}

// Changes asked while the browser starts (its jar is being filled from the core's
// cookies) are kept, in the order asked: none is lost, and a removed one stays removed.
TEST(Navigator, CookieChangesAskedWhileTheBrowserStartsAreKept) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path(), "--engine", "browser"});
  ASSERT_TRUE(p.started());
  auto line = [](const char* action, std::vector<std::string> args) {
    return Json({{"feature", "Navigator"}, {"action", action}, {"args", args}}).dump();
  };
  // Spread over the browser's start, which takes seconds (paced, not timed: any spacing
  // shows the fault, a longer run more surely).
  const std::string hosts[] = {"http://example.com/", "http://a.test/", "http://b.test/", "http://c.test/"};
  size_t asked = 0;
  for (int i = 0; i < 400; ++i) {
    p.send(line("setCookie", {hosts[i % 4], "k" + std::to_string(i) + "=" + std::to_string(i)}));
    if (i % 8 == 0) {
      p.send(line("setCookie", {"http://gone.test/", "a=1"}));
      p.send(line("setCookie", {"http://gone.test/", "b=2"}));
      p.send(line("removeCookie", {"http://gone.test/"}));
    }
    // A read now and then, answered once the changes before it are made: each wait
    // below bounds a stall, not the whole run. Every change is a round trip to the
    // browser's jar, and each removal reads the whole jar besides (under a sanitizer at
    // load 50, seconds for each read of these 400 cookies).
    if (i % 25 == 24) {
      p.send(Json({{"id", 100 + i}, {"feature", "Navigator"}, {"action", "getCookie"}, {"args", {hosts[i % 4]}},
                   {"sync", true}})
                 .dump());
      ++asked;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int h = 0; h < 4; ++h) {
    p.send(Json({{"id", h}, {"feature", "Navigator"}, {"action", "getCookie"}, {"args", {hosts[h]}}, {"sync", true}})
               .dump());
  }
  p.send(R"({"id":4,"feature":"Navigator","action":"getCookie","args":["http://gone.test/"],"sync":true})");
  asked += 4 + 1;
  std::map<int, Json> answers;
  size_t reads = 0;
  for (int i = 0; i < 400 && reads < asked; ++i) {
    Json j = parse(p.readLine());
    if (!j.is_object()) break;
    if (j.contains("id") && j.contains("result")) {
      answers[j["id"].get<int>()] = j;
      ++reads;
    }
  }
  for (int h = 0; h < 4; ++h) {
    ASSERT_TRUE(answers[h]["result"].is_string()) << answers[h] << p.errors();
    std::string all = answers[h]["result"].get<std::string>();
    std::set<std::string> kept;
    for (size_t at = 0; at <= all.size();) {
      size_t end = std::min(all.find("; ", at), all.size());
      kept.insert(all.substr(at, end - at));
      at = end + 2;
    }
    size_t missing = 0;
    for (int i = h; i < 400; i += 4) missing += !kept.count("k" + std::to_string(i) + "=" + std::to_string(i));
    EXPECT_EQ(missing, 0u) << hosts[h] << ": " << all;
  }
  EXPECT_EQ(answers[4]["result"], "null") << answers[4];
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
}

}  // namespace
