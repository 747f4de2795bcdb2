// Audio and speech through the program: a page in the browser records the microphone
// as MP3 through `quib` (the user allows the microphone at the prompt, from the world),
// stops it, and hears the speech engine; hostile calls on the way change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "media/audio/testing/AudioProbe.h"
#include "tests/e2e/NextLine.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(Audio, APageRecordsMp3AndHearsSpeech) {
  TempFolder dir;
  std::string app = dir.path() + "/app";
  std::filesystem::create_directories(app + "/www");
  Json manifest = {{"id", "e2e"},
                   {"name", "E2E"},
                   {"launch_path", "index.html"},
                   {"features",
                    {{"Audio", {{"class", "KXAudio"}}},
                     {"Speech", {{"class", "KXSpeech"}, {"extends", {{"ifly", "KXScriptedSpeech"}}}}},
                     {"Cache", {{"class", "KXCache"}}}}}};
  std::ofstream(app + "/manifest.json") << manifest.dump();
  std::ofstream(app + "/device.json") << R"({"microphone": {"permission": "notDetermined", "prompt": "none",
                                            "transcript": "good morning"}})";
  // Every answer comes back as the callback id of a call the page makes.
  std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Audio</title>
<script>
  function report(what) { quib.exec('Cache', 'calculate', ['got ' + JSON.stringify(what)]); }
  // Hostile shapes first: wrong types, missing parts, a synchronous call of an asynchronous action.
  quib.exec('Audio', 'RecorderExecMethod', 5);
  quib.exec('Audio', 'RecorderExecMethod', ['record']);
  quib.exec('Audio', 'RecorderExecMethod', ['record', {a: 1}]);
  quib.exec('Audio', 'RecorderExecMethod', ['record', [null, null, null]]);
  var sync = quib.execSync('Audio', 'RecorderExecMethod', ['stop', ['nobody']]);
  var player = quib.execSync('Audio', 'AudioSyncExecMethod', ['getDuration', ['p']]);
  quib.exec('Speech', 'addEventListener', ['recognition', function (s, m) { report(['event', s, m]); }, 'another-view']);
  quib.exec('Speech', 'addEventListener', ['Recognition', function (s, m) { report(['event', s, m]); }]);
  quib.exec('Audio', 'RecorderExecMethod', ['record', ['r1', function (s, m) {
    report(['recorded', s, m]);
    quib.exec('Speech', 'startRecognize', [function (s, m) { report(['speech', s, m]); }, {punctuation: false}]);
  }, {format: 'mp3', samplerate: '16000'}]]);
  report(['ready', sync === undefined || sync === null, player === 0]);
</script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  Json ready = nextLine(p, [](const Json& j) { return j.value("callback", "").rfind("got [\"ready\"", 0) == 0; });
  ASSERT_FALSE(ready.is_null()) << p.errors();
  EXPECT_EQ(ready["callback"], "got [\"ready\",true,true]");
  // The recording starts once the user allows the microphone.
  p.send(R"({"id":1,"world":"microphone","prompt":"allow"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  p.send(R"({"id":3,"feature":"Audio","action":"RecorderExecMethod","args":["stop",["r1"]]})");
  Json recorded = nextLine(p, [](const Json& j) { return j.value("callback", "").rfind("got [\"recorded\"", 0) == 0; });
  ASSERT_FALSE(recorded.is_null()) << p.errors();
  Json what = Json::parse(recorded["callback"].get<std::string>().substr(4));
  ASSERT_EQ(what[1], 1) << what;
  std::string page = what[2];
  ASSERT_EQ(page.rfind("_doc/Recorder_", 0), 0u);
  Json heard = nextLine(p, [](const Json& j) { return j.value("callback", "").rfind("got [\"speech\"", 0) == 0; });
  ASSERT_FALSE(heard.is_null()) << p.errors();
  EXPECT_EQ(Json::parse(heard["callback"].get<std::string>().substr(4)), Json::parse(R"(["speech",1,"good morning"])"));

  // The file is a 16 kHz mono MP3 of about the time between the prompt's answer and the stop.
  std::string file;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path() + "/sb")) {
    if (e.path().filename() == std::filesystem::path(page).filename()) file = e.path();
  }
  ASSERT_FALSE(file.empty());
  auto probe = vor::audio::testing::probe(file);
  EXPECT_EQ(probe.codec, "mp3");
  EXPECT_EQ(probe.sampleRate, 16000);
  EXPECT_EQ(probe.channels, 1);
  EXPECT_GT(probe.duration, 0.3);
  EXPECT_FALSE(std::filesystem::exists(file + ".caf"));
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

}  // namespace
