/*
 * Drives the module through the registry, as a page would, and checks both outputs: answers
 * recorded by a page sink and reports received by a local HTTPS server. A test usually calls
 * start, feeds fixes with update, then reads payloads and the server's waitFor. One server serves
 * the whole suite, so SetUp clears what earlier tests left, and TearDown waits for the session to
 * go idle before it destroys the pages. The conversion has a plain test of its own.
 */
#include "zkbackgroundlocation/ZkBackgroundLocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "core/base/LMRPageSink.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/MainLoopFixture.h"
#include "platform/foundation/testing/ScopedTrustedCA.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/media/testing/LoopbackServer.h"
#include "zkbackgroundlocation/ZKGcj02.h"

namespace {

using vor::media::testing::LoopbackServer;
using vor::media::testing::TestCertificates;

// Bounds a hang of the session or the server; never reached when all is well.
constexpr auto kBound = vor::kTestHangBound;

// The tracking server: HTTPS on 127.0.0.1, trusted through the session's CA file only.
class TrackingServer {
 public:
  // json is the parsed body, or a discarded value when the body is not JSON, so is_object() tells
  // the two apart.
  struct Report {
    std::string method, target, authorization, contentType, body;
    vor::Json json;
  };

  TrackingServer() {
    certs_ = TestCertificates::make(std::filesystem::path(dir_.path()) / "certs");
    // On failure started_ stays false and server_ stays null; SetUp checks ok() before anything
    // uses the server.
    if (!certs_.ok()) return;
    server_ = std::make_unique<LoopbackServer>(certs_.serverCertPem, certs_.serverKeyPem);
    // Matches every path, so a report sent to a wrong address is recorded and seen by the test
    // instead of being lost in a 404.
    server_->server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Report r{req.method, req.target, req.get_header_value("Authorization"), req.get_header_value("Content-Type"),
               req.body, vor::Json::parse(req.body, nullptr, false)};
      // A unique_lock, because the wait below has to release the mutex. While one report is held,
      // a second request can then enter and raise inFlight_ to 2, which is what maxInFlight()
      // would show.
      std::unique_lock l(mutex_);
      reports_.push_back(std::move(r));
      maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
      cv_.notify_all();
      // A held report is answered once the test lets it go.
      if (std::exchange(holdNext_, false)) cv_.wait_for(l, kBound, [&] { return !held_; });
      --inFlight_;
      // Read after the hold, so a held report is answered with the status set most recently.
      res.status = status_;
      if (!redirect_.empty()) res.set_header("Location", redirect_);
    });
    // The server's default closes a connection after five requests.
    server_->server().set_keep_alive_max_count(100000);
    started_ = server_->start();
  }
  bool ok() const { return started_; }
  const std::string& caFile() const { return certs_.caPem; }
  std::string base() const { return server_->url(""); }
  // The default argument clears an earlier redirect, so setStatus(200) restores the plain answer
  // completely.
  void setStatus(int status, std::string redirect = "") {
    std::lock_guard g(mutex_);
    status_ = status;
    redirect_ = std::move(redirect);
  }

  // The reports received so far once `n` have come (bounded real-time wait).
  std::vector<Report> waitFor(size_t n) {
    std::unique_lock l(mutex_);
    // On a timeout this returns with fewer than n reports, so callers must check the size.
    cv_.wait_for(l, kBound, [&] { return reports_.size() >= n; });
    // A copy of everything since the last take(), not just the new arrivals; indexes therefore
    // keep counting across calls.
    return reports_;
  }
  // The next report to come is held, unanswered, until `release`.
  void holdNext() {
    std::lock_guard g(mutex_);
    // Two flags: holdNext_ is used up by the next report, while held_ keeps that report waiting. A
    // release() that comes before the report lets it through without a wait.
    holdNext_ = held_ = true;
  }
  void release() {
    std::lock_guard g(mutex_);
    held_ = false;
    // waitFor and a held report share this condition variable, so all waiters are woken and each
    // checks its own condition.
    cv_.notify_all();
  }
  // The most reports the server was answering at once.
  int maxInFlight() {
    std::lock_guard g(mutex_);
    return maxInFlight_;
  }
  // Does not wait. To prove that nothing more came, let the session go idle first.
  std::vector<Report> take() {
    std::lock_guard g(mutex_);
    return std::exchange(reports_, {});
  }

 private:
  vor::TempDir dir_;
  TestCertificates certs_;
  std::unique_ptr<LoopbackServer> server_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
  bool holdNext_ = false, held_ = false;
  int inFlight_ = 0, maxInFlight_ = 0;
  int status_ = 200;
  std::string redirect_;
};

// Takes latitude first. The default time is fixed, so a fix is the same on every run.
rt::Ref<CLLocation> fix(double lat, double lon, double speed = 3.5, double hacc = 5,
                        std::chrono::system_clock::time_point at = std::chrono::system_clock::time_point(
                            std::chrono::milliseconds(1700000000123))) {
  return rt::make<CLLocation>(CLLocationCoordinate2D{lat, lon}, 30, hacc, 3, 90, speed, at);
}

class ZkBackgroundLocationTest : public vor::MainLoopFixture {
 protected:
  static void SetUpTestSuite() { server_ = new TrackingServer(); }
  static void TearDownTestSuite() {
    // The session is shut down before the server it talks to is deleted.
    NSURLSession::sharedSession().shutdown();
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->ok());
    CLLocationService::shared().resetForTesting();
    trust_.trust(server_->caFile());
    // The counters belong to the shared session; after this reset tasksStarted() covers the
    // current test alone.
    NSURLSession::sharedSession().resetCountersForTesting();
    server_->take();
    server_->setStatus(200);
  }
  void TearDown() override {
    // Without this wait a report still under way could arrive during the next test and be counted
    // there.
    EXPECT_TRUE(NSURLSession::sharedSession().waitUntilIdleForTesting(kBound));
    // Drops the modules too, so the next test begins with no instance for the page.
    LMRModuleRegistry::destroyAllPages();
  }

  // nullopt means the call was accepted; otherwise the string is the registry's error message.
  std::optional<std::string> call(const std::string& method, vor::Json args) {
    return LMRModuleRegistry::call("page", "ZkBackgroundLocation", method, args, sink_);
  }
  // A failed ASSERT leaves just this helper, not the test that called it. A null callback starts
  // the module without one.
  void start(vor::Json options, vor::Json callback = "loc") { ASSERT_EQ(call("start", {options, callback}), std::nullopt); }
  // Null until an accepted call has created the page's module.
  ZkBackgroundLocation* module() {
    return static_cast<ZkBackgroundLocation*>(LMRModuleRegistry::moduleForPage("page", "ZkBackgroundLocation").get());
  }
  // Delivers one update to the live manager and runs the loop.
  void update(std::vector<rt::Ref<CLLocation>> fixes, CLLocationManager* to = nullptr) {
    // Passing `to` sends the update to a manager the module has already dropped. Without it the
    // module must be started, since its current manager is looked up here.
    CLLocationService::shared().deliver(to ? to : module()->manager(), std::move(fixes));
    loop().runUntilIdle();
  }
  // Collects the answers for callback "loc" since the sink was last cleared. After a start the
  // first entry is "started", so the first fix is at index 1.
  std::vector<vor::Json> payloads() {
    std::vector<vor::Json> out;
    for (auto& a : sink_->answersFor("loc")) {
      EXPECT_TRUE(a.keepCallback);
      EXPECT_EQ(a.webview, "page");
      // The text the channel writes the line from is the plugins' answer form.
      EXPECT_EQ(vor::Json::parse(a.text), (vor::Json{{"status", 1}, {"message", a.message}, {"keepCallback", true}}));
      out.push_back(a.message);
    }
    return out;
  }
  vor::Json options(vor::Json extra = vor::Json::object()) {
    vor::Json o = {{"apiBaseUrl", server_->base()}, {"token", "t0k"}};
    // Entries in extra replace the defaults of the same name.
    for (auto& [k, v] : extra.items()) o[k] = v;
    return o;
  }
  uint64_t tasksStarted() { return NSURLSession::sharedSession().countersForTesting().started; }

  static TrackingServer* server_;
  vor::ScopedTrustedCA trust_;
  std::shared_ptr<LMRRecordingPageSink> sink_ = std::make_shared<LMRRecordingPageSink>();
};

TrackingServer* ZkBackgroundLocationTest::server_ = nullptr;

// Six decimals of a degree are about 0.11 m of latitude, fine enough to pin the offset without
// depending on the last bits of the sines.
double round6(double v) { return std::round(v * 1e6) / 1e6; }

// Has one row exactly on each of the four edges, which must stay unconverted, besides points well
// inside and well outside.
TEST(ZKGcj02, ConvertsInsideTheBoxAndPassesTheRest) {
  struct Case {
    double lat, lng;
    bool converted;
  } cases[] = {
      {39.9, 116.4, true},         {31.2304, 121.4737, true},  {22.5431, 114.0579, true},
      {30.0, 73.66, false},        {30.0, 135.05, false},      {3.86, 100.0, false},
      {53.55, 100.0, false},       {52.520008, 13.404954, false}, {-33.86, 151.2, false},
  };
  for (const auto& c : cases) {
    CLLocationCoordinate2D out = ZKWgs84ToGcj02({c.lat, c.lng});
    // Exact comparison is meant: an unconverted point has to come back bit for bit.
    bool moved = out.latitude != c.lat || out.longitude != c.lng;
    EXPECT_EQ(moved, c.converted) << c.lat << "," << c.lng;
    if (moved) {
      // The offset is a few hundred metres at most.
      EXPECT_LT(std::fabs(out.latitude - c.lat), 0.01);
      EXPECT_LT(std::fabs(out.longitude - c.lng), 0.01);
    }
  }
  // Known values for the formula: the point moves by 0.001404 degrees north and 0.006243 east.
  CLLocationCoordinate2D beijing = ZKWgs84ToGcj02({39.9, 116.4});
  EXPECT_DOUBLE_EQ(round6(beijing.latitude), 39.901404);
  EXPECT_DOUBLE_EQ(round6(beijing.longitude), 116.406243);
}

TEST_F(ZkBackgroundLocationTest, ExportsExactlyStartAndStop) {
  EXPECT_EQ(LMRModuleRegistry::exportedSelectors("ZkBackgroundLocation"),
            (std::vector<std::string>{"start::", "stop"}));
  // postDirect is public in C++ but is not in the export table, so a page cannot reach it.
  EXPECT_EQ(call("postDirect", vor::Json::array()), "the module ZkBackgroundLocation has no method postDirect");
  // The message counts from 1: the 42 at index 1 is argument 2.
  EXPECT_EQ(call("start", {options(), 42}), "argument 2 of start must be a callback id");
  // Neither refused call may leave a module behind.
  EXPECT_EQ(module(), nullptr);
}

TEST_F(ZkBackgroundLocationTest, StartSetsUpTheManagerAndAnswersStarted) {
  start(options());
  CLLocationManager* m = module()->manager();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->delegate(), module());
  EXPECT_EQ(m->desiredAccuracy(), kCLLocationAccuracyBestForNavigation);
  EXPECT_EQ(m->distanceFilter(), 5.0);
  EXPECT_FALSE(m->pausesLocationUpdatesAutomatically());
  EXPECT_TRUE(m->showsBackgroundLocationIndicator());
  EXPECT_TRUE(m->allowsBackgroundLocationUpdates());
  EXPECT_EQ(m->alwaysRequestsForTesting(), 1);
  EXPECT_TRUE(m->isUpdating());
  EXPECT_TRUE(m->isMonitoringSignificantChanges());
  // Comparing the whole list also shows that no second answer was sent.
  EXPECT_EQ(payloads(), (std::vector<vor::Json>{{{"type", "started"}}}));
  EXPECT_EQ(module()->pageInstance.lock()->pageId(), "page");

  // Without a callback it starts all the same, answers nothing and still reports.
  sink_->clear();
  // This second start also replaces the "loc" callback of the first; were the old one kept, the
  // fix below would still be answered.
  start(options(), nullptr);
  update({fix(39.9, 116.4)});
  EXPECT_TRUE(sink_->answers().empty());
  EXPECT_EQ(server_->waitFor(1).size(), 1u);
}

TEST_F(ZkBackgroundLocationTest, EachFixReachesThePageConverted) {
  start(options());
  auto at = std::chrono::system_clock::time_point(std::chrono::microseconds(1700000000123456));
  // Speed and accuracy are both -1 here to show the difference: speed is raised to 0 below,
  // accuracy stays -1.
  update({fix(39.9, 116.4, -1, -1, at)});
  update({fix(52.52, 13.405, 2.5, 8, at)});
  auto p = payloads();
  // One "started" and two locations.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1]["type"], "location");
  EXPECT_EQ(p[1]["coordType"], "gcj02");
  EXPECT_DOUBLE_EQ(round6(p[1]["latitude"].get<double>()), 39.901404);
  EXPECT_DOUBLE_EQ(round6(p[1]["longitude"].get<double>()), 116.406243);
  EXPECT_EQ(p[1]["speed"].get<double>(), 0.0);
  EXPECT_EQ(p[1]["accuracy"].get<double>(), -1.0);
  EXPECT_DOUBLE_EQ(p[1]["timestamp"].get<double>(), 1700000000123.456);
  // Outside the box: unchanged, and still "gcj02".
  EXPECT_EQ(p[2]["latitude"].get<double>(), 52.52);
  EXPECT_EQ(p[2]["longitude"].get<double>(), 13.405);
  EXPECT_EQ(p[2]["coordType"], "gcj02");
  EXPECT_EQ(p[2]["speed"].get<double>(), 2.5);
  EXPECT_EQ(p[2]["accuracy"].get<double>(), 8.0);
  // Exactly type, longitude, latitude, coordType, speed, accuracy and timestamp.
  EXPECT_EQ(p[2].size(), 7u);
}

// One long sequence on one page. Reports are not taken from the server until the end, so their
// count grows through the steps: two before the restart, three after it, and still three after
// stop.
TEST_F(ZkBackgroundLocationTest, UpdatesErrorsStopAndRestart) {
  start(options());
  // Several fixes: only the last; none: nothing.
  update({fix(30.0, 100.0), fix(31.0, 101.0), fix(52.52, 13.405)});
  update({});
  auto reports = server_->waitFor(1);
  auto p = payloads();
  // "started" and the third fix of the batch; the empty update adds nothing.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1]["latitude"].get<double>(), 52.52);

  // Errors are answered; the manager keeps running.
  CLLocationService::shared().fail(module()->manager(), NSError::errorWithDomain(kCLErrorDomain, kCLErrorDenied));
  CLLocationService::shared().fail(module()->manager(),
                                   NSError::errorWithDomain(kCLErrorDomain, 0, {{"NSLocalizedDescription", "no GPS"}}));
  loop().runUntilIdle();
  update({fix(52.53, 13.405)});
  p = payloads();
  // The two entries from before, two errors and the fix that follows them.
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[2], (vor::Json{{"type", "error"}, {"message", "LOCATION_FAILED"}}));
  EXPECT_EQ(p[3], (vor::Json{{"type", "error"}, {"message", "no GPS"}}));
  EXPECT_EQ(p[4]["latitude"].get<double>(), 52.53);
  EXPECT_EQ(server_->waitFor(2).size(), 2u);

  // A restart: new answer, new options, and the old manager feeds nothing, also with a
  // fix it had already queued.
  rt::Ref<CLLocationManager> old(module()->manager());
  // Queued without running the loop, so this fix is still pending when the restart drops its
  // manager.
  CLLocationService::shared().deliver(old.get(), {fix(10.0, 10.0)});
  sink_->clear();
  ASSERT_EQ(call("start", {options({{"orderId", "B2"}}), "loc2"}), std::nullopt);
  loop().runUntilIdle();
  EXPECT_FALSE(old->isUpdating());
  EXPECT_FALSE(old->isMonitoringSignificantChanges());
  EXPECT_NE(module()->manager(), old.get());
  update({fix(11.0, 11.0)}, old.get());
  update({fix(12.0, 12.0)});
  auto answers = sink_->answers();
  // "started" and latitude 12; the fixes at 10 and 11 went to the old manager and must not appear.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].callbackId, "loc2");
  EXPECT_EQ(answers[0].message, (vor::Json{{"type", "started"}}));
  EXPECT_EQ(answers[1].message["latitude"].get<double>(), 12.0);
  // Waits for three in all, so index 2 is the first report made with the new options.
  reports = server_->waitFor(3);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].json["orderId"], "B2");
  EXPECT_EQ(reports[2].json["lat"].get<double>(), 12.0);

  // Stop: nothing more, from the stopped manager or anyone.
  rt::Ref<CLLocationManager> last(module()->manager());
  ASSERT_EQ(call("stop", vor::Json::array()), std::nullopt);
  EXPECT_EQ(module()->manager(), nullptr);
  EXPECT_FALSE(last->isUpdating());
  EXPECT_EQ(last->delegate(), nullptr);
  sink_->clear();
  CLLocationService::shared().deliverToUpdating({fix(13.0, 13.0)});
  // The stopped manager is named explicitly, because the module has none to look up now.
  update({fix(13.0, 13.0)}, last.get());
  EXPECT_TRUE(sink_->answers().empty());
  // A second stop has to be accepted as well.
  ASSERT_EQ(call("stop", vor::Json::array()), std::nullopt);
  // take() does not wait, so a stray report must get its chance to arrive before the count is
  // checked.
  EXPECT_TRUE(NSURLSession::sharedSession().waitUntilIdleForTesting(kBound));
  EXPECT_EQ(server_->take().size(), 3u);
}

// Rows vary the slashes after the base and the spelling of the token. The prefix test is
// case-sensitive: "bearer x" and "BearerX" both get "Bearer " put in front.
TEST_F(ZkBackgroundLocationTest, ReportsGoToOneAddressWithTheBearerRule) {
  struct Case {
    std::string base, token, authorization;
  } cases[] = {
      {"", "t0k", "Bearer t0k"},
      {"/", "Bearer x", "Bearer x"},
      {"///", "bearer x", "Bearer bearer x"},
      {"/api//", "BearerX", "Bearer BearerX"},
  };
  for (const auto& c : cases) {
    start({{"apiBaseUrl", server_->base() + c.base}, {"token", c.token}});
    update({fix(39.9, 116.4, 4.25, 6)});
    auto reports = server_->waitFor(1);
    // Emptied in each round, so the next waitFor(1) waits for that row's own report.
    server_->take();
    ASSERT_EQ(reports.size(), 1u) << c.base;
    const auto& r = reports[0];
    EXPECT_EQ(r.method, "POST");
    std::string path = c.base == "/api//" ? "/api/driver/track/report" : "/driver/track/report";
    EXPECT_EQ(r.target, path) << c.base;
    EXPECT_EQ(r.authorization, c.authorization);
    EXPECT_EQ(r.contentType, "application/json");
    ASSERT_TRUE(r.json.is_object()) << r.body;
    // lng, lat, speed and accuracy; no order id was given.
    EXPECT_EQ(r.json.size(), 4u);
    EXPECT_DOUBLE_EQ(round6(r.json["lat"].get<double>()), 39.901404);
    EXPECT_DOUBLE_EQ(round6(r.json["lng"].get<double>()), 116.406243);
    EXPECT_EQ(r.json["speed"].get<double>(), 4.25);
    EXPECT_EQ(r.json["accuracy"].get<double>(), 6.0);
  }
}

TEST_F(ZkBackgroundLocationTest, BodyKeepsTheOrderIdsTypeAndTheRawValues) {
  struct Case {
    vor::Json orderId;
    size_t keys;
  } cases[] = {{"A1", 5}, {42, 5}, {1.5, 5}, {nullptr, 4}};
  // The null row expects 4 keys, as a null option counts as absent; the others must come back with
  // value and type unchanged.
  for (const auto& c : cases) {
    start(options({{"orderId", c.orderId}}));
    update({fix(52.52, 13.405, -1, -1)});
    auto reports = server_->waitFor(1);
    server_->take();
    ASSERT_EQ(reports.size(), 1u);
    const vor::Json& body = reports[0].json;
    EXPECT_EQ(body.size(), c.keys) << reports[0].body;
    if (!c.orderId.is_null()) {
      EXPECT_EQ(body["orderId"], c.orderId) << reports[0].body;
    }
    EXPECT_EQ(body["speed"].get<double>(), 0.0);
    EXPECT_EQ(body["accuracy"].get<double>(), -1.0);
    EXPECT_EQ(body["lat"].get<double>(), 52.52);
    // The time of the fix goes to the page but not into the report.
    EXPECT_EQ(body.count("timestamp"), 0u);
  }
}

// Each row breaks one condition for a report, yet the page must still get its answers: refusing to
// report does not stop the location updates.
TEST_F(ZkBackgroundLocationTest, SendsNothingForUnsafeOrUnusableOptions) {
  std::string https = server_->base();
  std::string http = "http://" + https.substr(std::string("https://").size());
  vor::Json cases[] = {
      {{"apiBaseUrl", http}, {"token", "t"}},
      {{"apiBaseUrl", "HTTPS://" + https.substr(8)}, {"token", "t"}},
      {{"apiBaseUrl", https}, {"token", ""}},
      {{"apiBaseUrl", https}},
      {{"token", "t"}},
      {{"apiBaseUrl", https}, {"token", "t\r\nX-Evil: 1"}},
      {{"apiBaseUrl", https}, {"token", "t\n"}},
      {{"apiBaseUrl", https}, {"token", 7}},
      {{"apiBaseUrl", {{"url", https}}}, {"token", "t"}},
      {{"apiBaseUrl", https}, {"token", "t"}, {"orderId", true}},
      {{"apiBaseUrl", https}, {"token", "t"}, {"orderId", {{"id", 1}}}},
      {{"apiBaseUrl", https}, {"token", "t"}, {"orderId", {1, 2}}},
      {{"apiBaseUrl", https + " x"}, {"token", "t"}},
      vor::Json::array(),
      "options",
  };
  for (const auto& o : cases) {
    sink_->clear();
    start(o);
    update({fix(39.9, 116.4)});
    auto p = payloads();
    // "started" and the location, whatever was wrong with the options.
    ASSERT_EQ(p.size(), 2u) << o.dump();
    EXPECT_EQ(p[1]["type"], "location");
    // The count is not reset between rows, so zero here means that no row so far has started a
    // transfer.
    EXPECT_EQ(tasksStarted(), 0u) << o.dump();
  }
  EXPECT_TRUE(server_->take().empty());
}

TEST_F(ZkBackgroundLocationTest, ServerAnswersAreIgnored) {
  server_->setStatus(500);
  start(options());
  update({fix(30.0, 100.0)});
  update({fix(31.0, 101.0)});
  EXPECT_EQ(server_->waitFor(2).size(), 2u);
  // "started" and two locations; a 500 from the server does not become an error answer.
  EXPECT_EQ(payloads().size(), 3u);
}

TEST_F(ZkBackgroundLocationTest, CertificatesAreVerifiedAndRedirectsNotFollowed) {
  // Not trusted: the transfer fails and nothing reaches the server.
  trust_.trust("");
  start(options());
  update({fix(30.0, 100.0)});
  ASSERT_TRUE(NSURLSession::sharedSession().waitUntilIdleForTesting(kBound));
  // A failed transfer counts as finished too, which shows that one was tried.
  EXPECT_EQ(NSURLSession::sharedSession().countersForTesting().finished, 1u);
  EXPECT_TRUE(server_->take().empty());

  // A redirect is not followed, so the token goes nowhere else.
  trust_.trust(server_->caFile());
  // 307 keeps method and body, so a followed redirect would show up as a second recorded POST, to
  // /elsewhere.
  server_->setStatus(307, server_->base() + "/elsewhere");
  // No new start is needed: the same running module now reaches the server, as the changed trust
  // applies to the next transfer.
  update({fix(31.0, 101.0)});
  ASSERT_TRUE(NSURLSession::sharedSession().waitUntilIdleForTesting(kBound));
  auto reports = server_->take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].target, "/driver/track/report");
}

// A server reads a route in the order its reports arrive: they reach it in the order of
// their fixes, one at a time, also when fixes come while the server holds a report and
// while earlier ones are being answered.
TEST_F(ZkBackgroundLocationTest, ReportsReachTheServerInTheOrderOfTheirFixes) {
  // Outside the conversion box, so the bodies carry the latitudes as given.
  auto latitude = [](int i) { return 50.0 + i * 1e-3; };
  start(options());
  // Set before the first fix, so report 0 is the one held while the other nine are handed over.
  server_->holdNext();
  int sent = 0;
  for (; sent < 10; ++sent) update({fix(latitude(sent), 10.0)});
  // Ten fixes are out, but just one report may have arrived while it is unanswered.
  ASSERT_EQ(server_->waitFor(1).size(), 1u);
  server_->release();
  for (; sent < 60; ++sent) {
    update({fix(latitude(sent), 10.0)});
    // Mixes sending with answering: at sent = 20 it waits for 15 reports. The number is below what
    // has been sent, so the wait can be met.
    if (sent % 10 == 0) server_->waitFor(sent - 5);
  }
  auto reports = server_->waitFor(sent);
  ASSERT_EQ(reports.size(), static_cast<size_t>(sent));
  // Exact equality works because the JSON text carries enough digits to give the same double back.
  // A missing "lat" reads as 0 and fails.
  for (int i = 0; i < sent; ++i) EXPECT_EQ(reports[i].json.value("lat", 0.0), latitude(i)) << "report " << i;
  // The hold makes this telling: a second request sent during it would have raised the figure to
  // 2.
  EXPECT_EQ(server_->maxInFlight(), 1);
}

// Figures for the note: how fast reports leave and how many connections they open.
TEST_F(ZkBackgroundLocationTest, AThousandFixesShareOneConnection) {
  // A fresh worker: no connection left from the tests before.
  NSURLSession::sharedSession().shutdown();
  start(options());
  auto t0 = std::chrono::steady_clock::now();
  // Latitudes run from 30.0 to 30.0999 at longitude 100, inside the box, so the timing includes
  // the conversion.
  for (int i = 0; i < 1000; ++i) update({fix(30.0 + i * 1e-4, 100.0)});
  // Taken before the wait for the server, so handing the fixes over is timed apart from delivering
  // them.
  auto queued = std::chrono::steady_clock::now();
  ASSERT_EQ(server_->waitFor(1000).size(), 1000u);
  ASSERT_TRUE(NSURLSession::sharedSession().waitUntilIdleForTesting(kBound));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto counters = NSURLSession::sharedSession().countersForTesting();
  std::printf("1000 fixes: handed over in %.3f s, reported in %.3f s (%.0f reports/s), %llu connection(s)\n",
              std::chrono::duration<double>(queued - t0).count(), seconds, 1000 / seconds,
              static_cast<unsigned long long>(counters.connectionsOpened));
  // With 1000 reports received above, this shows one transfer per fix and no repeats.
  EXPECT_EQ(counters.finished, 1000u);
  // Reused, not one handshake per fix (the server may close an idle one).
  EXPECT_GE(counters.connectionsOpened, 1u);
  EXPECT_LE(counters.connectionsOpened, 10u);
  server_->take();
}

}  // namespace
