// The accelerometer through the program: a page in the browser watches, `acceleration`
// world lines arrive as samples in metres per second squared with the sign turned, and
// once the page stops, a sample reaches nobody.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/NextLine.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(Accelerometer, APageWatchesWorldSamplesUntilItStops) {
  // Each sample comes back as the callback id of a call the page makes; after the second
  // the page stops first, then reports.
  const char* page = R"(<!doctype html><title>Motion</title>
<script>
  function report(text) { quib.exec('Cache', 'calculate', [text]); }
  var samples = 0;
  quib.exec('Accelerometer', 'start', [function (status, m) {
    var s = typeof m === 'string' ? JSON.parse(m) : m;
    if (++samples === 2) quib.exec('Accelerometer', 'stop', []);
    report('sample ' + JSON.stringify([status, s.x, s.y, s.z, s.timestamp > 1.6e12]));
  }]);
  report('watching');
</script>)";
  PageApp a({{"Accelerometer", "KXAccelerometer"}, {"Cache", "KXCache"}}, {{"index.html", page}});
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", a.app(), "--sandbox", a.sandbox()});
  ASSERT_TRUE(p.started());
  auto callback = [&](const std::string& prefix) {
    Json j = nextLine(p, [&](const Json& j) { return j.value("callback", "").rfind(prefix, 0) == 0; });
    return j.is_null() ? Json() : Json::parse(j["callback"].get<std::string>().substr(prefix.size()));
  };
  ASSERT_FALSE(nextLine(p, [](const Json& j) { return j.value("callback", "") == "watching"; }).is_null())
      << p.errors();

  struct Case {
    const char* line;
    double x, y, z;
  } cases[] = {
      {R"({"world":"acceleration","x":1,"y":-1,"z":0.5})", -9.81, 9.81, -4.905},
      {R"({"world":"acceleration","x":0.25,"y":2,"z":-1})", -2.4525, -19.62, 9.81},
  };
  for (const Case& c : cases) {
    p.send(c.line);
    Json got = callback("sample ");
    ASSERT_TRUE(got.is_array() && got.size() == 5) << got << p.errors();
    EXPECT_EQ(got[0], 1) << c.line;
    EXPECT_NEAR(got[1].get<double>(), c.x, 1e-9) << c.line;
    EXPECT_NEAR(got[2].get<double>(), c.y, 1e-9) << c.line;
    EXPECT_NEAR(got[3].get<double>(), c.z, 1e-9) << c.line;
    EXPECT_EQ(got[4], true) << "a time stamp in ms since 1970";
  }

  // Stopped: a sample now reaches no page.
  p.send(R"({"world":"acceleration","x":3,"y":3,"z":3})");
  p.send(R"({"id":9,"feature":"Cache","action":"calculate","args":["marker"],"await":"marker"})");
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  for (const std::string& line : rest) {
    Json j = Json::parse(line, nullptr, false);
    EXPECT_NE(j.is_object() ? j.value("callback", "").rfind("sample ", 0) : 1, 0u) << line;
  }
}

}  // namespace
