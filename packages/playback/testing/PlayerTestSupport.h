// Test support for players: records the notifications a player posts, with the state
// read inside each handler, and pumps the main loop while the engine's threads work.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "packages/playback/VLPlayer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/testing/MainLoopFixture.h"
#include "platform/media/testing/MediaFixtures.h"

namespace vor::playback::testing {

struct Event {
  std::string name;  // "prepared", "state", "load", "finished"
  int playbackState = 0;
  int loadState = 0;
  bool prepared = false;
  double duration = 0;
  double currentTime = 0;
  int reason = -1;
  bool onMain = false;
};

class Recorder {
 public:
  explicit Recorder(VLPlayer* player) : player_(player) {
    auto& center = NotificationCenter::defaultCenter();
    const std::pair<const char*, const char*> names[] = {
        {VLPlayerIsPreparedToPlayDidChangeNotification, "prepared"},
        {VLPlayerPlaybackStateDidChangeNotification, "state"},
        {VLPlayerLoadStateDidChangeNotification, "load"},
        {VLPlayerPlaybackDidFinishNotification, "finished"},
    };
    for (auto [full, shortName] : names) {
      std::string n = shortName;
      center.addObserver(this, full, player, [this, n](const Notification& note) {
        Event e{n,
                player_->playbackState(),
                player_->loadState(),
                player_->isPreparedToPlay(),
                player_->duration(),
                player_->currentPlaybackTime(),
                -1,
                isMainThread()};
        if (note.userInfo.is_object() && note.userInfo.contains(VLPlayerFinishReasonKey))
          e.reason = note.userInfo[VLPlayerFinishReasonKey].get<int>();
        events.push_back(e);
      });
    }
  }
  ~Recorder() { NotificationCenter::defaultCenter().removeObserver(this); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool finished(int reason = -1) const {
    for (const Event& e : events)
      if (e.name == "finished" && (reason < 0 || e.reason == reason)) return true;
    return false;
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const Event& e : events) n += e.name == name;
    return n;
  }
  bool sawLoad(int load) const {
    for (const Event& e : events)
      if (e.name == "load" && e.loadState == load) return true;
    return false;
  }
  // Index of the first event named `name` at or after `from` meeting `pred`; -1 if none.
  int find(const std::string& name, size_t from = 0,
           const std::function<bool(const Event&)>& pred = nullptr) const {
    for (size_t i = from; i < events.size(); ++i)
      if (events[i].name == name && (!pred || pred(events[i]))) return static_cast<int>(i);
    return -1;
  }
  std::string describe() const {
    std::string s;
    for (const Event& e : events)
      s += e.name + "(state " + std::to_string(e.playbackState) + ", load " +
           std::to_string(e.loadState) + (e.reason >= 0 ? ", reason " + std::to_string(e.reason) : "") +
           ") ";
    return s;
  }

  std::vector<Event> events;

 private:
  VLPlayer* player_;
};

// Collects what FFmpeg logs at warning level or worse, from any thread, while it
// lives (whatever the log level the player set). One at a time; FFmpeg's default
// output comes back when it ends.
class FFmpegLogCapture {
 public:
  FFmpegLogCapture() {
    std::lock_guard g(state().mutex);
    state().lines.clear();
    av_log_set_callback(&FFmpegLogCapture::callback);
  }
  ~FFmpegLogCapture() { av_log_set_callback(av_log_default_callback); }
  FFmpegLogCapture(const FFmpegLogCapture&) = delete;
  FFmpegLogCapture& operator=(const FFmpegLogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard g(state().mutex);
    return state().lines;
  }

 private:
  // Static, so a library thread still logging as the capture ends stays safe.
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  static State& state() {
    static State s;
    return s;
  }
  static void callback(void* avcl, int level, const char* fmt, va_list vl) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &prefix);
    std::lock_guard g(state().mutex);
    state().lines.emplace_back(line);
  }
};

class PlayerTest : public MainLoopFixture {
 protected:
  static void SetUpTestSuite() { VLPlayer::setLogLevel(AV_LOG_QUIET); }

  static std::string fixture(std::string_view name) { return media::testing::fixture(name); }

  static rt::Ref<VLPlayer> makePlayer(const std::string& url, bool accurateSeek = true,
                                      const std::function<void(VLPlayerOptions&)>& tune = nullptr) {
    auto options = VLPlayerOptions::optionsByDefault();
    if (accurateSeek) options->setPlayerOptionIntValue("enable-accurate-seek", 1);
    if (tune) tune(*options);
    return VLPlayer::playerWithContentURL(url, options.get());
  }

  // Runs the main loop until `done` holds, re-checking at least every 20 ms of real
  // time (the engine's threads change live readings without posting); false after
  // `seconds`, which bounds a hang, never a speed (a loaded machine may leave the
  // engine's threads unscheduled for many seconds).
  bool pumpUntil(const std::function<bool()>& done, double seconds = 180) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline)
      if (loop().runUntil(done, vor::seconds(0.02))) return true;
    return done();
  }
};

}  // namespace vor::playback::testing
