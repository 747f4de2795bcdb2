// Audio and speech through the program: a page in the browser records the microphone
// as MP3 through `quib` (the user allows the microphone at the prompt, from the world),
// stops it, and hears the speech engine; hostile calls on the way change nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "plugins/audio/testing/AudioProbe.h"
#include "tests/e2e/NextLine.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(Audio, APageRecordsMp3AndHearsSpeech) {
  PageApp dir({{"Audio", "KXAudio"}, {"Cache", "KXCache"}}, {},
              {{"features", {{"Speech", {{"class", "KXSpeech"}, {"extends", {{"ifly", "KXScriptedSpeech"}}}}}}}});
  std::string app = dir.app();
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
  // The hostile shapes are page mistakes: each is said, and the run's status says so.
  EXPECT_EQ(p.finish(), 4) << p.errors();
  EXPECT_NE(p.errors().find("Audio.RecorderExecMethod"), std::string::npos) << p.errors();
}

}  // namespace

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// An application with the audio and cache features, its sandbox, and the recorder's
// lines.
struct RecorderApp {
  RecorderApp() {
    fs::create_directories(app() + "/www");
    Json manifest = {{"id", "e2e"},
                     {"name", "E2E"},
                     {"features", {{"Audio", {{"class", "KXAudio"}}}, {"Cache", {{"class", "KXCache"}}}}}};
    std::ofstream(app() + "/manifest.json") << manifest.dump();
    std::ofstream(app() + "/www/index.html") << "<title>Audio</title>";
  }
  std::string app() const { return dir.path() + "/app"; }
  std::string sandbox() const { return dir.path() + "/sb"; }
  std::vector<std::string> args() const { return {"--stdio", "--app", app(), "--sandbox", sandbox()}; }
  // Names of the files in the sandbox that `keep` accepts.
  template <typename Pred>
  std::vector<std::string> files(Pred keep) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(sandbox(), ec)) {
      if (!e.is_directory() && keep(e.path().filename().string())) out.push_back(e.path().string());
    }
    return out;
  }
  static std::string record(int id, const std::string& recorder, const std::string& cb, const Json& options) {
    return Json{{"id", id}, {"feature", "Audio"}, {"action", "RecorderExecMethod"},
                {"args", {"record", {recorder, cb, options}}}}
        .dump();
  }
  // Waits until the program answers page calls (its start can take seconds under the
  // sanitizers: a recording's length counts from when its line is read).
  static bool ready(VorlandProcess& p) {
    p.send(R"({"id":900,"feature":"Cache","action":"calculate","args":["ready"],"await":"ready"})");
    return !nextLine(p, [](const Json& j) { return j.value("callback", "") == "ready"; }).is_null();
  }
  static std::string stop(int id, const std::string& recorder) {
    return Json{{"id", id}, {"feature", "Audio"}, {"action", "RecorderExecMethod"}, {"args", {"stop", {recorder}}}}.dump();
  }
  TempFolder dir;
};

bool isRecorderFile(const std::string& name) { return name.rfind("Recorder_", 0) == 0; }

// Eleven stops of one AMR recording: one conversion, one answer, the file whole.
TEST(Audio, RepeatedStopsOfAnAmrRecordingAnswerOnce) {
  RecorderApp a;
  VorlandProcess p(a.args());
  ASSERT_TRUE(RecorderApp::ready(p)) << p.errors();
  // Long enough, and at a rate to resample, for the conversion to outlast the stops.
  p.send(RecorderApp::record(1, "r", "rec", {{"format", "amr"}, {"samplerate", 48000}, {"channels", "stereo"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string stops;
  for (int i = 0; i < 11; ++i) stops += RecorderApp::stop(2 + i, "r") + (i < 10 ? "\n" : "");
  p.send(stops);
  std::vector<std::string> out;
  ASSERT_EQ(p.finish(&out), 0) << p.errors();
  std::vector<Json> answers;
  for (const auto& line : out) {
    Json j = Json::parse(line, nullptr, false);
    if (j.value("callback", "") == "rec") answers.push_back(j);
  }
  ASSERT_EQ(answers.size(), 1u) << p.errors();
  ASSERT_EQ(answers[0]["status"], 1) << answers[0];
  auto files = a.files(isRecorderFile);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).filename(), fs::path(answers[0]["message"].get<std::string>()).filename());
  EXPECT_EQ(vor::audio::testing::probe(files[0]).codec, "amr_nb");
  EXPECT_GT(fs::file_size(files[0]), 6u + 32u);  // frames after the magic
}

// Record options the recorder cannot read are said (the call and the documented default)
// and the default is what records; each is a page mistake for the exit status.
TEST(Audio, RecordOptionsOfTheWrongTypeAreSaidAndTheDefaultsRecord) {
  struct Case {
    Json options;
    std::string said;
    int sampleRate;
  } cases[] = {
      {{{"samplerate", {{"hz", 22050}}}}, "\"samplerate\" must be a number, not an object; 8000 is used", 8000},
      {{{"samplerate", {22050}}}, "\"samplerate\" must be a number, not a list; 8000 is used", 8000},
      {{{"format", "amr-nb"}, {"samplerate", 16000}},
       "\"format\" must be wav, aac, amr or mp3, not \"amr-nb\"; \"wav\" is used", 16000},
      {{{"channels", 2}}, "\"channels\" must be text, not a number; \"mono\" is used", 8000},
  };
  RecorderApp a;
  VorlandProcess p(a.args());
  ASSERT_TRUE(RecorderApp::ready(p)) << p.errors();
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    std::string cb = "rec-" + std::to_string(id);
    p.send(RecorderApp::record(++id, cb, cb, c.options));
    p.send(RecorderApp::stop(++id, cb));
    Json answer = nextLine(p, [&](const Json& j) { return j.value("callback", "") == cb; });
    ASSERT_EQ(answer.value("status", 0), 1) << answer << p.errors();
    std::string page = answer["message"];
    EXPECT_TRUE(page.ends_with(".wav")) << page;
    std::vector<std::string> files = a.files([&](const std::string& name) { return name == fs::path(page).filename(); });
    ASSERT_EQ(files.size(), 1u) << page;
    auto probe = vor::audio::testing::probe(files[0]);
    EXPECT_EQ(probe.sampleRate, c.sampleRate);
    EXPECT_EQ(probe.channels, 1);
  }
  EXPECT_EQ(p.finish(), 4) << p.errors();
  for (const Case& c : cases) {
    EXPECT_NE(p.errors().find("Audio.RecorderExecMethod (line "), std::string::npos) << p.errors();
    EXPECT_NE(p.errors().find("): " + c.said + "\n"), std::string::npos) << c.said << "\n" << p.errors();
  }
}

// Work cut by the end of the input leaves nothing it made: recordings running then
// (AMR, MP3, WAV) and an AMR source's decoded WAV go; the end waits for none of them.
TEST(Audio, TheEndOfTheInputLeavesNoPartialAudioFiles) {
  RecorderApp a;
  VorlandProcess p(a.args());
  ASSERT_TRUE(RecorderApp::ready(p)) << p.errors();
  // A whole AMR recording to play.
  p.send(RecorderApp::record(1, "voice", "voice", {{"format", "amr"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Json stop = Json::parse(RecorderApp::stop(2, "voice"));
  stop["await"] = "voice";
  p.send(stop.dump());
  Json voice = nextLine(p, [](const Json& j) { return j.value("callback", "") == "voice"; });
  ASSERT_EQ(voice.value("status", 0), 1) << voice << p.errors();
  std::string kept = fs::path(voice["message"].get<std::string>()).filename();
  // Played once its listener is there: an autoplaying player of a short local source can
  // start before a loaded machine lets the listener's line through, and the "play" is
  // then missed.
  p.send(Json{{"id", 3}, {"feature", "Audio"}, {"action", "AudioSyncExecMethod"}, {"sync", true},
              {"args", {"CreatePlayer", {"p", {{"src", voice["message"]}}}}}}
             .dump());
  p.send(Json{{"id", 4}, {"feature", "Audio"}, {"action", "AudioExecMethod"},
              {"args", {"addEventListener", {"p", "play", "p-play"}}}}
             .dump());
  p.send(Json{{"id", 5}, {"feature", "Audio"}, {"action", "AudioExecMethod"}, {"args", {"play", {"p", "p-end"}}}}.dump());
  ASSERT_FALSE(nextLine(p, [](const Json& j) { return j.value("callback", "") == "p-play"; }).is_null()) << p.errors();
  auto wavs = [&] { return a.files([](const std::string& n) { return fs::path(n).extension() == ".wav"; }); };
  EXPECT_EQ(wavs().size(), 1u);
  // Recordings still running when the input ends.
  p.send(RecorderApp::record(6, "amr", "amr", {{"format", "amr"}}));
  p.send(RecorderApp::record(7, "mp3", "mp3", {{"format", "mp3"}, {"samplerate", 44100}}));
  p.send(RecorderApp::record(8, "wav", "wav", {{"format", "wav"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(p.finish(), 0) << p.errors();
  EXPECT_EQ(p.errors().find("is cut"), std::string::npos) << p.errors();
  auto left = a.files([](const std::string& n) { return isRecorderFile(n) || fs::path(n).extension() == ".caf"; });
  ASSERT_EQ(left.size(), 1u) << (left.empty() ? "" : left.back());
  EXPECT_EQ(fs::path(left[0]).filename(), kept);
  EXPECT_TRUE(wavs().empty());
}

// A storm of recorders: those past the cap are refused at once, page calls are still
// answered, and SIGTERM ends the run at once, leaving no recording behind.
TEST(Audio, ARecorderStormIsCappedAndSigtermEndsIt) {
  RecorderApp a;
  VorlandProcess p(a.args());
  const char* formats[] = {"wav", "aac", "mp3", "amr"};
  for (int i = 0; i < 120; ++i) {
    p.send(RecorderApp::record(i + 1, "s" + std::to_string(i), "s" + std::to_string(i),
                               {{"format", formats[i % 4]}, {"samplerate", 48000}, {"channels", "stereo"}}));
  }
  int refused = 0;
  while (refused < 112) {
    Json j = nextLine(p, [](const Json& j) { return j.value("callback", "").rfind("s", 0) == 0; });
    if (j.is_null()) break;
    ASSERT_EQ(j["status"], 2) << j;
    EXPECT_EQ(j["message"]["code"], 1) << j;
    ++refused;
  }
  EXPECT_EQ(refused, 112) << p.errors();
  p.send(R"({"id":500,"feature":"Cache","action":"calculate","args":["probe"],"await":"probe"})");
  ASSERT_FALSE(nextLine(p, [](const Json& j) { return j.value("callback", "") == "probe"; }).is_null()) << p.errors();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The eight recordings' files (their MP3 and AMR intermediates aside).
  EXPECT_EQ(a.files([](const std::string& n) { return isRecorderFile(n) && n.find('.') == n.rfind('.'); }).size(), 8u);
  EXPECT_EQ(p.interrupt(SIGTERM), 128 + SIGTERM) << p.errors();
  EXPECT_TRUE(a.files(isRecorderFile).empty());
  EXPECT_TRUE(a.files([](const std::string& n) { return fs::path(n).extension() == ".caf"; }).empty());
}

// With the sandbox nearly at its disk budget, each kind of recording and an AMR
// source's decoded WAV answer "no space" (-5) and leave nothing of what they began.
TEST(Audio, PastTheDiskBudgetRecordingsAndDecodedSourcesAnswerNoSpace) {
  RecorderApp a;
  constexpr uintmax_t kBudget = 8u << 20, kRoom = 16u << 10;
  fs::create_directories(a.sandbox());
  // The sandbox is measured at the start: this leaves `kRoom` bytes (less what the
  // program makes for itself).
  std::ofstream(a.sandbox() + "/filler", std::ios::binary) << std::string(kBudget - kRoom, 'x');
  // Frames without data: one byte each in the file, 320 bytes of samples decoded.
  std::ofstream(a.app() + "/www/silence.amr", std::ios::binary) << "#!AMR\n" << std::string(4000, '\x7c');
  auto args = a.args();
  args.insert(args.end(), {"--disk-budget", "8M"});
  VorlandProcess p(args);
  ASSERT_TRUE(RecorderApp::ready(p)) << p.errors();
  int id = 1;
  for (const char* format : {"wav", "aac", "mp3", "amr"}) {
    SCOPED_TRACE(format);
    std::string rec = std::string("r-") + format;
    p.send(RecorderApp::record(id++, rec, rec, {{"format", format}, {"samplerate", 48000}, {"channels", "stereo"}}));
    // Long enough to write past the room at any of the formats' rates.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    Json stop = Json::parse(RecorderApp::stop(id++, rec));
    stop["await"] = rec;
    p.send(stop.dump());
    Json answer = nextLine(p, [&](const Json& j) { return j.value("callback", "") == rec; });
    ASSERT_FALSE(answer.is_null()) << p.errors();
    EXPECT_EQ(answer["status"], 2) << answer;
    EXPECT_EQ(answer["message"]["code"], -5) << answer;
    EXPECT_TRUE(a.files(isRecorderFile).empty());
  }
  // The source is given once the page listens: its error may come at once.
  p.send(Json{{"id", id++}, {"feature", "Audio"}, {"action", "AudioSyncExecMethod"}, {"sync", true},
              {"args", {"CreatePlayer", {"p", Json::object()}}}}
             .dump());
  p.send(Json{{"id", id++}, {"feature", "Audio"}, {"action", "AudioExecMethod"},
              {"args", {"addEventListener", {"p", "error", "p-error"}}}}
             .dump());
  p.send(Json{{"id", id++}, {"feature", "Audio"}, {"action", "AudioExecMethod"}, {"await", "p-error"},
              {"args", {"setStyles", {"p", {{"src", "_www/silence.amr"}}}}}}
             .dump());
  Json error = nextLine(p, [](const Json& j) { return j.value("callback", "") == "p-error"; });
  ASSERT_FALSE(error.is_null()) << p.errors();
  EXPECT_EQ(error["message"]["code"], -5) << error;
  EXPECT_TRUE(a.files([](const std::string& n) { return fs::path(n).extension() == ".wav"; }).empty());
  ASSERT_EQ(p.finish(), 0) << p.errors();
}

}  // namespace
