// Geolocation through the built program: the simulated device's route, a watch, and
// the "fix" world event.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/e2e/QuickRouteApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The first position and the watch's first fix are both the route's start, 52.520008; only the
// watch's second answer shows movement, to 52.5204.
TEST(Location, CurrentPositionFromTheRouteThenAWatchOfTwoFixesCleared) {
  QuickRouteApp a(0.3);
  VorlandProcess p({"--stdio", "--app", a.app(), "--sandbox", a.sandbox()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"Geolocation","action":"getCurrentPosition","args":["once",true],"await":"once"})");
  Json once = answerFor(p, "once", 20);
  EXPECT_EQ(once["status"], 1);
  EXPECT_EQ(once["message"]["latitude"], 52.520008);
  EXPECT_EQ(once["message"]["coordsType"], "wgs84");
  EXPECT_EQ(once["message"]["addresses"], "Alexanderplatz 1");
  // A single position ends its callback, while the watch below keeps its own open for further
  // fixes.
  EXPECT_EQ(once["keepCallback"], false);

  // No await here: one callback answers repeatedly, so the test reads both answers itself.
  p.send(R"({"id":2,"feature":"Geolocation","action":"watchPosition","args":["watch","W1",true,null,null,false]})");
  Json first = answerFor(p, "watch", 20);
  Json second = answerFor(p, "watch", 20);
  EXPECT_EQ(first["message"]["latitude"], 52.520008);
  EXPECT_EQ(second["message"]["latitude"], 52.5204) << "the device moved on along its route";
  EXPECT_EQ(second["keepCallback"], true);
  // The watch was started as "W1", so this also requires ids to match whatever their case.
  p.send(R"({"id":3,"feature":"Geolocation","action":"clearWatch","args":["w1"]})");
  // A watch still running would be answered this fix before the marker.
  p.send(R"({"world":"fix","lat":1,"lon":1})");
  p.send(R"({"id":4,"feature":"Cache","action":"calculate","args":["marker"],"await":"marker"})");
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  for (const std::string& line : rest) {
    // A line without a callback, such as an error, yields "" and fails here too.
    EXPECT_EQ(Json::parse(line).value("callback", ""), "marker") << line;
  }
}

TEST(Location, WorldFixesReachAWatchAndBadOnesAreRefused) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"Geolocation","action":"watchPosition","args":["w","id",false,null,null,false],"await":"w"})");
  EXPECT_EQ(answerFor(p, "w", 20)["message"]["latitude"], 52.520008);
  p.send(R"({"id":2,"world":"fix","lat":"north","lon":1})");
  // Read directly, so the refusal must be the very next line; a missing line becomes JSON null and
  // fails the comparison instead of throwing.
  Json refused = Json::parse(p.readLine().value_or("null"));
  // The j delimiter is needed because the message contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  EXPECT_EQ(refused, Json::parse(R"j({"id":2,"error":"a fix needs numbers \"lat\" (-90..90) and \"lon\" (-180..180)"})j"));
  p.send(R"({"world":"fix","lat":-33.8568,"lon":151.2153,"hacc":12,"speed":3})");
  Json moved = answerFor(p, "w", 20);
  EXPECT_EQ(moved["message"]["latitude"], -33.8568);
  // The event's "speed" reaches the page as "velocity".
  EXPECT_EQ(moved["message"]["velocity"], 3.0);
  // Clearing takes the watch's id, its second argument, not the callback "w".
  p.send(R"({"id":3,"feature":"Geolocation","action":"clearWatch","args":["id"]})");
  p.send(R"({"world":"proximity","near":true})");
  p.send(R"({"id":4,"feature":"Proximity","action":"getCurrentProximity","args":["prox"],"await":"prox"})");
  // An event of near true is read back as the number 0.
  EXPECT_EQ(answerFor(p, "prox", 20)["message"], 0);
  // The refused fix does not affect the exit status.
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

}  // namespace
