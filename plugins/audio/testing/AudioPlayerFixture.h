// The audio player tests' fixture: a hosted application with the audio feature, page
// calls, listeners that name their events "<player id>:<event>", fixture sources in the
// application's documents.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/KWPathUtil.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/testing/HangBound.h"
#include "plugins/audio/KXAudio.h"
#include "plugins/audio/KXPlayerContext.h"
#include "plugins/audio/VoiceConverter.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/AVPlayerItem.h"
#include "platform/media/MPNowPlayingInfoCenter.h"
#include "platform/media/MPRemoteCommandCenter.h"
#include "platform/media/testing/MediaFixtures.h"
#include "runtime/NSString.h"

namespace vor::audio::testing {

namespace fs = std::filesystem;
using vor::media::testing::MediaFixtures;

inline const char* const kEvents[] = {"canplay", "play", "pause", "stop", "ended", "waiting", "seeking", "seeked", "error", "next", "prev"};

class KXAudioPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AVAudioSession::sharedInstance().resetForTesting();
    MPNowPlayingInfoCenter::defaultCenter().resetForTesting();
    MPRemoteCommandCenter::sharedCommandCenter().resetForTesting();
    // A test's server holds a response while the test's steps run, and on a loaded
    // machine they can outlast the player's 10 s read time-out.
    AVPlayerItem::setNetworkTimeoutForTesting(vor::kTestHangBound);
  }
  void TearDown() override { AVPlayerItem::setNetworkTimeoutForTesting({}); }

  KXAudio* plugin() { return rt::cast<KXAudio>(t.app()->feature()->getPluginObjFromName("Audio")).get(); }
  std::optional<std::string> create(const std::string& id, vor::Json options) {
    auto r = t.call("Audio", "AudioSyncExecMethod", vor::Json::array({"CreatePlayer", vor::Json::array({id, options})}), true);
    return r.ok() ? r.value() : std::nullopt;
  }
  void exec(const std::string& sub, vor::Json params) {
    ASSERT_TRUE(t.call("Audio", "AudioExecMethod", vor::Json::array({sub, std::move(params)})).ok());
  }
  // Every event of player `id` goes to the callback "<id>:<event>".
  void listen(const std::string& id) {
    for (const char* e : kEvents) exec("addEventListener", {id, e, id + ":" + e});
  }
  // Creates a player and adds the listeners before the main loop turns again, so that
  // a fast loader's first events cannot come before them.
  void createListening(const std::string& id, const vor::Json& options) {
    auto made = rt::cast<NSString>(plugin()->Player_Sync_CreatePlayer({id, options}));
    EXPECT_EQ(made ? made->utf8() : "", "null");
    for (const char* e : kEvents) plugin()->Player_addEventListener({id, e, id + ":" + e});
  }
  // A getter's text, as the page would get it; nothing for no value.
  std::optional<std::string> get(const std::string& getter, vor::Json params) {
    auto r = t.call("Audio", "AudioSyncExecMethod", vor::Json::array({getter, std::move(params)}), true);
    return r.ok() ? r.value() : std::nullopt;
  }
  // "<id>:<event>" of each answer, in order.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (auto& a : t.sink().answers()) out.push_back(a.callbackId);
    return out;
  }
  // Bounds a hang only: a loaded machine under the sanitizers takes seconds to decode.
  static constexpr vor::Duration kHangBound = vor::kTestHangBound;
  // Waits (real time) until the player's source is read whole or failed.
  void loaded(const std::string& id) {
    ASSERT_TRUE(t.loop().runUntil(
        [&] {
          auto c = plugin()->playerForTesting(id);
          auto* item = c && c->player ? c->player->currentItem() : nullptr;
          // The loader's last report reaches the main thread after it finished: wait
          // for the item's own view of the end too.
          return item && item->loadFinishedForTesting() &&
                 (item->isPlaybackBufferFull() || item->status() == AVPlayerItemStatusFailed);
        },
        kHangBound));
    t.loop().runUntilIdle();
  }
  // Waits (real time) for an answer on `callbackId`.
  bool answered(const std::string& callbackId) {
    return t.loop().runUntil([&] { return t.sink().countFor(callbackId) > 0; }, kHangBound);
  }
  std::string doc(const std::string& name, const std::string& from) {
    fs::path p = sysPath("_doc/" + name);
    fs::create_directories(p.parent_path());
    fs::copy_file(from, p, fs::copy_options::overwrite_existing);
    return "_doc/" + name;
  }
  std::string sysPath(const std::string& page) { return KWPathUtil::absolutePath(page, t.app().get()).value_or(""); }
  std::string amr() {
    std::string wav = (MediaFixtures::shared().dir() / "tone8k.wav").string(), out = wav + ".amr";
    if (!fs::exists(out)) {
      EXPECT_TRUE(MediaFixtures::ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -ac 1 -c:a pcm_s16le '" + wav + "'"));
      // The converter writes only in the sandbox: made there, then kept with the fixtures.
      std::string in = sysPath("_doc/fixture-tone8k.wav"), made = sysPath("_doc/fixture-tone8k.amr");
      fs::create_directories(fs::path(in).parent_path());
      fs::copy_file(wav, in, fs::copy_options::overwrite_existing);
      EXPECT_TRUE(VoiceConverter::wavToAmr(in, made));
      fs::copy_file(made, out, fs::copy_options::overwrite_existing);
      fs::remove(in);
      fs::remove(made);
    }
    return out;
  }

  LMRTestApplication t{{{"features", {{"Audio", {{"class", "KXAudio"}}}}}}};
};

}  // namespace vor::audio::testing
