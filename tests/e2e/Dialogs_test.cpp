// Dialogs through the built program: a page asks, the simulated user answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/VorlandProcess.h"

using Json = nlohmann::ordered_json;

namespace {

// A missing line is a non-fatal failure and yields null, and malformed text yields a discarded
// value instead of an exception. Either way the caller's comparison with the expected object fails
// and the test goes on.
Json parse(const std::optional<std::string>& line) {
  EXPECT_TRUE(line.has_value()) << "no line from the program";
  return line ? Json::parse(*line, nullptr, false) : Json();
}

TEST(Dialogs, APageConfirmsAndTheUserTapsTheSecondButton) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":2,"feature":"NativeUI","action":"confirm","args":[null,["Keep the changes?","c1","Edit",["Keep","Discard"]]]})");
  // Buttons count from zero, so tap 1 chooses "Discard" and the answer's message is 1.
  p.send(R"({"id":3,"world":"dialog","tap":1})");
  EXPECT_EQ(parse(p.readLine()),
            Json::parse(R"({"webview":"VorlandDefault","callback":"c1","status":1,"message":1,"keepCallback":false})"));
  // A prompt right after: typed text and the chosen button come back.
  p.send(R"({"id":4,"feature":"NativeUI","action":"prompt","args":[null,["Your name?","p1"]]})");
  p.send(R"({"id":5,"world":"dialog","text":"Ann","tap":0})");
  EXPECT_EQ(parse(p.readLine()),
            Json::parse(R"({"webview":"VorlandDefault","callback":"p1","status":1,"message":{"message":"Ann","index":0},"keepCallback":false})"));
  // The remaining output must be empty, which shows that neither dialog was answered twice.
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  EXPECT_TRUE(rest.empty());
}

TEST(Dialogs, AToastShowsAndAPickerIsTurnedAndConfirmed) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"NativeUI","action":"toast","args":[null,["Saved to the album",{"duration":"long"}]]})");
  // The initial value covers only the first column, at row 2. Picking [1,1] turns column 1 to row
  // 1, and column 0 keeps its 2, hence [2,1].
  p.send(R"({"id":2,"feature":"NativeUI","action":"showPicker","args":[{"range":[["S","M","L"],[1,2]],"value":[2]},"pc","po","pch"]})");
  p.send(R"({"id":3,"world":"dialog","pick":[1,1]})");
  EXPECT_EQ(parse(p.readLine()),
            Json::parse(R"({"webview":"VorlandDefault","callback":"pch","status":1,"message":[2,1],"keepCallback":true})"));
  // A turn answers on "pch" and keeps that callback open, as more turns can follow. The confirming
  // tap answers on "po" with the same rows and closes it.
  p.send(R"({"id":4,"world":"dialog","tap":1})");
  EXPECT_EQ(parse(p.readLine()),
            Json::parse(R"({"webview":"VorlandDefault","callback":"po","status":1,"message":[2,1],"keepCallback":false})"));
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  EXPECT_TRUE(rest.empty());
  // The toast call names no callback, so standard error is where its showing can be checked.
  EXPECT_NE(p.errors().find("toast: Saved to the album"), std::string::npos) << p.errors();
}

}  // namespace
