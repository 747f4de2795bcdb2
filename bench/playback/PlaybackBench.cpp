// The playback engine against the ffmpeg and ffprobe commands, side by side in one run.
//
//   playback_bench [--threads N] [--runs R] [--dir DIR]
//
// 1. Free-running pipeline: the engine demuxes, decodes and converts every picture to
//    BGRA (and decodes and plays the audio into its null device) as fast as it can;
//    against `ffmpeg -threads N -i F -pix_fmt bgra -f null -` on the same 1080p H.264
//    and HEVC files. Each side runs as its own process under /usr/bin/time; the figure
//    is CPU time (user + system), median of R runs, and the ratio engine / ffmpeg.
// 2. Open-to-prepared latency: creating a player until its prepared notification,
//    measured inside the process, against `ffprobe -show_streams` of the same file
//    (wall time of the whole command, and of the engine's whole process for
//    comparison).
// 3. Shutdown: how long `shutdown` takes for a player playing a local file, and for one
//    whose server accepted the connection and never answers (its read must be
//    interrupted, not waited out); in process, median of the runs.
//
// The media files are generated with the ffmpeg command on first use and kept in DIR.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "packages/playback/VLPlayer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::median;
using bench::quote;
using bench::timed;
using bench::Usage;

// --- modes run in a child process ----------------------------------------------------

int runEngine(const std::string& file, int threads, bool prepareOnly) {
  VLPlayer::setLogLevel(16);
  vor::RunLoop& loop = vor::RunLoop::main();
  auto options = VLPlayerOptions::optionsByDefault();
  options->setCodecOptionIntValue("threads", threads);
  const auto start = Clock::now();
  auto player = VLPlayer::playerWithContentURL(file, options.get());
  player->setFreeRunningForTesting(true);
  double preparedMs = -1;
  int reason = -1;
  auto& center = vor::NotificationCenter::defaultCenter();
  center.addObserver(&loop, VLPlayerIsPreparedToPlayDidChangeNotification, player.get(), [&](auto&) {
    preparedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (prepareOnly) loop.stop();
  });
  center.addObserver(&loop, VLPlayerPlaybackDidFinishNotification, player.get(), [&](const auto& n) {
    reason = n.userInfo[VLPlayerFinishReasonKey].template get<int>();
    loop.stop();
  });
  player->prepareToPlay();
  if (!prepareOnly) player->play();
  loop.run();
  auto stats = player->statsForTesting();
  player->shutdown();
  if (prepareOnly) {
    std::printf("%.3f\n", preparedMs);
    return preparedMs >= 0 ? 0 : 1;
  }
  std::printf("%lld %lld\n", static_cast<long long>(stats.presentedFrames),
              static_cast<long long>(stats.droppedFrames));
  return reason == VLFinishReasonPlaybackEnded ? 0 : 1;
}

// Milliseconds `shutdown` took for a player of `url` once it reads: `ready` says when.
double shutdownMs(const std::string& url, const std::function<bool(VLPlayer&)>& ready) {
  auto options = VLPlayerOptions::optionsByDefault();
  auto player = VLPlayer::playerWithContentURL(url, options.get());
  player->prepareToPlay();
  player->play();
  if (!ready(*player)) return -1;
  const auto start = Clock::now();
  player->shutdown();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void shutdowns(const std::string& file, int runs) {
  VLPlayer::setLogLevel(16);
  std::vector<double> playing, dead;
  for (int r = 0; r < runs; ++r) {
    playing.push_back(shutdownMs(file, [](VLPlayer& p) {
      return p.waitForTesting([](const vor::playback::EngineStats& s) { return s.position > 0.2; },
                              std::chrono::seconds(60));
    }));
    // A server that accepts and never answers.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(fd);
      continue;
    }
    int held = -1;
    dead.push_back(shutdownMs("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/v.mp4", [&](VLPlayer&) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 60000) != 1) return false;
      held = accept(fd, nullptr, nullptr);
      return held >= 0;
    }));
    if (held >= 0) close(held);
    close(fd);
  }
  std::printf("\n%-20s %14s\n", "shutdown", "median");
  std::printf("%-20s %11.1f ms\n", "playing a file", median(playing));
  std::printf("%-20s %11.1f ms\n", "dead server", median(dead));
}

// --- the comparison --------------------------------------------------------------------

// `--smoke`: a small, short file, one run of each part, so that CI sees the bench run.
bool gSmoke = false;

std::string ensureMedia(const std::filesystem::path& dir, const std::string& name, const std::string& codec) {
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  if (std::filesystem::exists(path)) return path;
  std::fprintf(stderr, "generating %s ...\n", path.c_str());
  const std::string size = gSmoke ? "320x240" : "1920x1080", seconds = gSmoke ? "1" : "10";
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=30:duration=" + seconds +
                    " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + seconds +
                    " -vf noise=alls=8:allf=t -pix_fmt yuv420p " + codec + " -c:a aac -b:a 128k " + quote(path);
  if (std::system(cmd.c_str()) != 0) return "";
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 4, runs = 3;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "vor-playback-bench";
  std::string engineFile;
  bool prepareOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--threads") threads = std::atoi(next().c_str());
    else if (a == "--runs") runs = std::max(1, std::atoi(next().c_str()));
    else if (a == "--dir") dir = next();
    else if (a == "--engine-run") engineFile = next();
    else if (a == "--engine-prepare") engineFile = next(), prepareOnly = true;
    else if (a == "--smoke") gSmoke = true;
    else {
      std::fprintf(stderr, "usage: %s [--threads N] [--runs R] [--dir DIR] [--smoke]\n", argv[0]);
      return 2;
    }
  }
  if (!engineFile.empty()) return runEngine(engineFile, threads, prepareOnly);
  if (gSmoke) {
    runs = 1;
    dir = std::filesystem::temp_directory_path() / ("vor-playback-bench-smoke-" + std::to_string(::getpid()));
  }
  bool failed = false;

  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  struct Media {
    const char* label;
    std::string path;
  };
  std::vector<Media> media = {
      {gSmoke ? "H.264 240p30 1 s" : "H.264 1080p30 10 s", ensureMedia(dir, "h264_1080p.mp4", "-c:v libx264 -preset veryfast")},
      {gSmoke ? "HEVC 240p30 1 s" : "HEVC 1080p30 10 s", ensureMedia(dir, "hevc_1080p.mp4",
                                        "-c:v libx265 -preset ultrafast -x265-params log-level=none -tag:v hvc1")},
  };
  std::printf("threads %d, median of %d runs, CPU = user + system seconds (/usr/bin/time)\n\n", threads, runs);
  std::printf("%-20s %12s %12s %8s %10s %10s\n", "pipeline", "engine CPU", "ffmpeg CPU", "ratio",
              "engine s", "ffmpeg s");
  for (const Media& m : media) {
    if (m.path.empty()) {
      std::printf("%-20s cannot generate the file\n", m.label);
      failed = true;
      continue;
    }
    std::vector<double> eCpu, fCpu, eWall, fWall;
    for (int r = 0; r < runs; ++r) {
      Usage e, f;
      std::string out;
      if (!timed(quote(self) + " --threads " + std::to_string(threads) + " --engine-run " + quote(m.path), e, &out)) {
        std::printf("%-20s engine run failed\n", m.label);
        failed = true;
        break;
      }
      if (!timed("ffmpeg -nostdin -v error -threads " + std::to_string(threads) + " -i " + quote(m.path) +
                     " -pix_fmt bgra -f null -",
                 f)) {
        std::printf("%-20s ffmpeg run failed\n", m.label);
        failed = true;
        break;
      }
      eCpu.push_back(e.cpu());
      fCpu.push_back(f.cpu());
      eWall.push_back(e.wall);
      fWall.push_back(f.wall);
      if (r == 0) std::fprintf(stderr, "%s: engine presented/dropped %s", m.label, out.c_str());
    }
    if (eCpu.empty()) continue;
    std::printf("%-20s %12.2f %12.2f %8.3f %10.2f %10.2f\n", m.label, median(eCpu), median(fCpu),
                median(eCpu) / median(fCpu), median(eWall), median(fWall));
  }

  std::printf("\n%-20s %14s %14s %14s\n", "open to prepared", "engine (in)", "engine proc", "ffprobe proc");
  for (const Media& m : media) {
    if (m.path.empty()) continue;
    std::vector<double> in, proc, probe;
    const int prepares = gSmoke ? 1 : std::max(runs, 5);
    for (int r = 0; r < prepares; ++r) {
      Usage e, p;
      std::string out;
      if (!timed(quote(self) + " --engine-prepare " + quote(m.path), e, &out) ||
          !timed("ffprobe -v error -show_streams -show_format " + quote(m.path), p)) {
        std::printf("%-20s a prepare or ffprobe run failed\n", m.label);
        failed = true;
        break;
      }
      in.push_back(std::atof(out.c_str()));
      proc.push_back(e.wall * 1000);
      probe.push_back(p.wall * 1000);
    }
    std::printf("%-20s %11.1f ms %11.0f ms %11.0f ms\n", m.label, median(in), median(proc), median(probe));
  }
  if (!media[0].path.empty()) shutdowns(media[0].path, gSmoke ? 1 : std::max(runs, 5));
  if (gSmoke) std::filesystem::remove_all(dir);
  return failed ? 1 : 0;
}
