// The background location module through the built program: the program loads the
// module's library, a native page starts it through the channel, and the simulated
// route's fixes reach the page and a tracking server over HTTPS.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/LoopbackServer.h"
#include "tests/e2e/QuickRouteApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

struct Reports {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<httplib::Request, Json>> all;

  std::vector<std::pair<httplib::Request, Json>> waitFor(size_t n) {
    std::unique_lock l(mutex);
    cv.wait_for(l, vor::kTestHangBound, [&] { return all.size() >= n; });
    return all;
  }
};

TEST(BackgroundLocation, ANativePageStartsTheModuleAndTheRouteIsReported) {
  QuickRouteApp a(0.2);
  auto certs = vor::media::testing::TestCertificates::make(fs::path(a.path()) / "certs");
  ASSERT_TRUE(certs.ok());
  vor::media::testing::LoopbackServer server(certs.serverCertPem, certs.serverKeyPem);
  Reports reports;
  server.server().Post(".*", [&](const httplib::Request& req, httplib::Response&) {
    std::lock_guard g(reports.mutex);
    reports.all.emplace_back(req, Json::parse(req.body, nullptr, false));
    reports.cv.notify_all();
  });
  ASSERT_TRUE(server.start());

// The test CA trusted as a user would trust it; the machine's CURL_CA_BUNDLE, when it
  // sets one, would win over it.
  VorlandProcess p({"--stdio", "--app", a.app(), "--sandbox", a.sandbox()},
                   {"SSL_CERT_FILE=" + certs.caPem, "CURL_CA_BUNDLE="});
  ASSERT_TRUE(p.started());
  Json start = {{"id", 1},
                {"page", "driver"},
                {"module", "ZkBackgroundLocation"},
                {"method", "start"},
                {"args", {{{"apiBaseUrl", server.url("/")}, {"token", "e2e-token"}, {"orderId", "E2E-1"}}, "track"}}};
  p.send(start.dump());
  Json started = answerFor(p, "track", 50);
  EXPECT_EQ(started["webview"], "driver");
  EXPECT_EQ(started["message"], Json({{"type", "started"}}));
  EXPECT_EQ(started["keepCallback"], true);

  // The route: three fixes outside the conversion box, the last without a speed.
  const double lat[] = {52.520008, 52.5204, 52.521};
  const double speed[] = {1.4, 1.4, 0};
  const double accuracy[] = {5, 5, 8};
  for (int i = 0; i < 3; ++i) {
    Json fix = answerFor(p, "track", 50)["message"];
    EXPECT_EQ(fix["type"], "location");
    EXPECT_EQ(fix["latitude"], lat[i]);
    EXPECT_EQ(fix["coordType"], "gcj02");
  }
  auto got = reports.waitFor(3);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& [req, body] = got[i];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/driver/track/report");
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer e2e-token");
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(body["lat"], lat[i]);
    EXPECT_EQ(body["speed"].get<double>(), speed[i]);
    EXPECT_EQ(body["accuracy"].get<double>(), accuracy[i]);
    EXPECT_EQ(body["orderId"], "E2E-1");
  }

  // Stopped: a further fix reaches neither the page nor the server.
  p.send(R"({"id":2,"page":"driver","module":"ZkBackgroundLocation","method":"stop"})");
  p.send(R"({"world":"fix","lat":39.9,"lon":116.4})");
  p.send(R"({"id":3,"page":"driver","module":"ZkBackgroundLocation","method":"pause"})");
  p.send(R"({"id":5,"page":"driver","module":"KXCache","method":"clear"})");
  p.send(R"({"id":4,"feature":"Cache","action":"calculate","args":["marker"],"await":"marker"})");
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  bool refused = false, unlisted = false;
  for (const std::string& line : rest) {
    Json j = Json::parse(line);
    EXPECT_NE(j.value("callback", ""), "track") << line;
    if (j.value("id", 0) == 3) {
      refused = true;
      EXPECT_EQ(j["error"], "the module ZkBackgroundLocation has no method pause");
    }
    if (j.value("id", 0) == 5) {
      unlisted = true;
      EXPECT_EQ(j["error"], "the application does not configure the module KXCache");
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(unlisted);
  EXPECT_EQ(reports.waitFor(3).size(), 3u);
}

}  // namespace
