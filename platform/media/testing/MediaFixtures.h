// Media fixtures for tests, generated with the ffmpeg command on first use and kept
// for the rest of the test program's run (then removed).
//
// Every fixture is small (2–4 s, mostly 160x120) so a whole suite stays fast under
// sanitizers.
// Thread-safe; generation blocks the caller.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

namespace vor::media::testing {

class MediaFixtures {
 public:
  static MediaFixtures& shared() {
    static MediaFixtures f;
    return f;
  }

  // Path of the named fixture (see `recipe`); fails the current test and returns ""
  // when it cannot be made.
  std::string path(std::string_view name) {
    std::lock_guard g(mutex_);
    std::string key(name);
    if (auto it = made_.find(key); it != made_.end()) return it->second;
    std::string p = make(key);
    if (p.empty()) {
      ADD_FAILURE() << "cannot generate fixture " << key;
      return "";
    }
    made_[key] = p;
    return p;
  }

  const std::filesystem::path& dir() const { return dir_; }

  // Runs ffmpeg quietly with `args` (inputs, codecs, output); true on success.
  static bool ffmpeg(const std::string& args) {
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

 private:
  MediaFixtures() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vor-media-XXXXXX").string();
    if (char* d = mkdtemp(tmpl.data())) dir_ = d;
  }
  ~MediaFixtures() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  static std::string video(double seconds) {
    return "-f lavfi -i testsrc=size=160x120:rate=25:duration=" + std::to_string(seconds) + " ";
  }
  static std::string audio(double seconds, int rate = 44100) {
    return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
           ":duration=" + std::to_string(seconds) + " ";
  }
  static constexpr const char* kH264 = "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p ";

  std::string make(const std::string& name) {
    auto out = (dir_ / name).string();
    auto q = [](const std::string& s) { return "'" + s + "'"; };
    bool ok = false;
    if (name == "h264_aac.mp4") {
      ok = ffmpeg(video(3) + audio(3) + kH264 + "-c:a aac -b:a 64k " + q(out));
    } else if (name == "h264_aac_faststart.mp4") {
      ok = ffmpeg(video(3) + audio(3) + kH264 + "-c:a aac -b:a 64k -movflags +faststart " + q(out));
    } else if (name == "flv1_mp3.flv") {
      ok = ffmpeg(video(2) + audio(2) + "-c:v flv1 -g 25 -c:a libmp3lame -b:a 64k " + q(out));
    } else if (name == "hevc_aac.ts") {
      ok = ffmpeg(video(2) + audio(2) +
                  "-c:v libx265 -preset ultrafast -x265-params log-level=none -g 25 "
                  "-pix_fmt yuv420p -c:a aac -b:a 64k -f mpegts " + q(out));
    } else if (name == "audio.mp3") {
      ok = ffmpeg(audio(2) + "-c:a libmp3lame -b:a 64k " + q(out));
    } else if (name == "audio.aac") {
      ok = ffmpeg(audio(2) + "-c:a aac -b:a 64k -f adts " + q(out));
    } else if (name == "video_only.mp4") {
      ok = ffmpeg(video(2) + kH264 + q(out));
    } else if (name == "noise_h264_aac.mp4") {
      // Noise defeats compression: every picture is a large packet, read in several
      // buffer fills.
      ok = ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25:duration=4 " + audio(4) +
                  "-vf noise=alls=40:allf=t " + kH264 + "-c:a aac -b:a 64k " + q(out));
    } else if (name == "red.mp4") {
      ok = ffmpeg("-f lavfi -i color=c=red:size=160x120:rate=25:duration=1 " + std::string(kH264) + q(out));
    } else if (name == "truncated.mp4") {
      // The index of a plain MP4 sits at its end: half a file cannot be opened.
      std::string whole = pathLocked("h264_aac.mp4");
      ok = !whole.empty() && copyPrefix(whole, out, std::filesystem::file_size(whole) / 2);
    } else if (name == "garbage.mp4") {
      std::mt19937 rng(7);
      std::ofstream f(out, std::ios::binary);
      for (int i = 0; i < 64 * 1024; ++i) f.put(static_cast<char>(rng() & 0xff));
      ok = static_cast<bool>(f);
    } else if (name == "frame.png") {
      ok = ffmpeg(video(1) + "-frames:v 1 " + q(out));
    } else if (name == "hls/index.m3u8") {
      std::filesystem::create_directories(dir_ / "hls");
      ok = ffmpeg(video(3) + audio(3) + kH264 + "-c:a aac -b:a 64k -f hls -hls_time 1 "
                  "-hls_list_size 0 -hls_playlist_type vod " + q(out));
    }
    return ok && std::filesystem::exists(out) ? out : std::string();
  }

  std::string pathLocked(const std::string& key) {
    if (auto it = made_.find(key); it != made_.end()) return it->second;
    std::string p = make(key);
    if (!p.empty()) made_[key] = p;
    return p;
  }

  static bool copyPrefix(const std::string& from, const std::string& to, uintmax_t n) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::string buf(n, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(n));
    out.write(buf.data(), in.gcount());
    return static_cast<bool>(out);
  }

  std::mutex mutex_;
  std::filesystem::path dir_;
  std::map<std::string, std::string> made_;
};

inline std::string fixture(std::string_view name) { return MediaFixtures::shared().path(name); }

}  // namespace vor::media::testing
