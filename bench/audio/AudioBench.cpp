// The recorder's conversions against the reference tools, on one generated 300 s
// recording (44.1 kHz stereo, a tone under noise): WAV -> MP3 (the live conversion's
// encoder settings, LAME's default VBR) against `lame -V 4`, and WAV -> AMR
// (resampling to 8 kHz mono, then 12.2 kbit/s) against `sox ... -r 8000 -c 1 -t amr-nb -C 7`
// (sox's AMR-NB is opencore-amr too). Both sides are whole processes (ours: this
// program in a child mode that runs the conversion alone), run in turn; CPU time (user +
// system, from wait4) of each, medians of the runs; ratio = ours / tool's (goal: at most
// 1.05).
//
//   audio_bench [--seconds N] [--runs R] [--rate HZ] [--channels 1|2]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "plugins/audio/KXRecordingState.h"
#include "plugins/audio/VoiceConverter.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Sandbox.h"
#include "platform/media/WAVFile.h"

namespace fs = std::filesystem;

namespace {

double cpu(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec + r.ru_stime.tv_usec / 1e6;
}

// CPU time of a command run to its end (stdout and stderr to /dev/null); < 0 on failure.
double toolCpu(std::vector<std::string> argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage r{};
  if (wait4(pid, &status, 0, &r) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return cpu(r);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The child modes: one conversion, as the recorder makes it.
int childMp3(const std::string& recording, const std::string& target, int rate, int channels) {
  auto state = std::make_shared<KXRecordingState>();
  state->recordingPath = recording;
  state->target = target;
  state->sampleRate = rate;
  state->channels = channels;
  state->ended = true;
  state->delivered = true;  // keeps the file for the sizes the parent prints
  vor::Semaphore finished;
  state->whenFinished([&](std::optional<std::string>) { finished.signal(); });
  KXStepMp3(state);
  finished.wait();
  return fs::exists(target) ? 0 : 1;
}

int childAmr(const std::string& wav, const std::string& target) { return VoiceConverter::wavToAmr(wav, target) ? 0 : 1; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A child writes where its parent made the sandbox: the converters write only inside one.
  if (args.size() >= 3 && args[0].starts_with("--child-") &&
      !vor::Sandbox::setRoot(fs::path(args[2]).parent_path().string()).ok()) {
    return 1;
  }
  if (args.size() == 5 && args[0] == "--child-mp3") return childMp3(args[1], args[2], std::stoi(args[3]), std::stoi(args[4]));
  if (args.size() == 3 && args[0] == "--child-amr") return childAmr(args[1], args[2]);
  int seconds = 300, runs = 3, rate = 44100, channels = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--rate") rate = std::atoi(argv[i + 1]);
    if (a == "--channels") channels = std::atoi(argv[i + 1]) == 1 ? 1 : 2;
  }
  fs::path dir = fs::temp_directory_path() / ("audio-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The converters write only inside the sandbox.
  if (!vor::Sandbox::setRoot(dir.string()).ok()) {
    std::fprintf(stderr, "audio_bench: cannot use %s as the sandbox\n", dir.c_str());
    return 1;
  }
  std::vector<int16_t> samples(static_cast<size_t>(seconds) * rate * channels);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 1500);
  for (size_t i = 0; i < samples.size() / channels; ++i) {
    double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      double v = 9000 * std::sin(2 * M_PI * (c ? 440 : 660) * t) + noise(rng);
      samples[i * channels + c] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
  }
  std::string wav = (dir / "in.wav").string(), caf = (dir / "in.caf").string();
  std::string bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  std::ofstream(wav, std::ios::binary) << vor::wavHeader(rate, channels, 16, bytes.size()) << bytes;
  // The live conversion reads the recorder's file: its samples from byte 4096.
  std::ofstream(caf, std::ios::binary) << std::string(4096, '\0') << bytes;

  const std::string self = fs::canonical("/proc/self/exe");
  std::vector<double> oursMp3, lameMp3, oursAmr, soxAmr;
  for (int r = 0; r < runs; ++r) {
    std::string copy = (dir / "run.caf").string();
    fs::copy_file(caf, copy, fs::copy_options::overwrite_existing);
    fs::remove(dir / "ours.mp3");
    oursMp3.push_back(toolCpu({self, "--child-mp3", copy, (dir / "ours.mp3").string(), std::to_string(rate),
                               std::to_string(channels)}));
    lameMp3.push_back(toolCpu({"lame", "--quiet", "-V", "4", wav, (dir / "lame.mp3").string()}));
    oursAmr.push_back(toolCpu({self, "--child-amr", wav, (dir / "ours.amr").string()}));
    soxAmr.push_back(toolCpu({"sox", wav, "-r", "8000", "-c", "1", "-t", "amr-nb", "-C", "7", (dir / "sox.amr").string()}));
  }
  auto line = [](const char* what, double ours, double tool, const char* name) {
    std::printf("%-22s ours %7.3f s CPU   %-5s %7.3f s CPU   ratio %.3f\n", what, ours, name, tool,
                tool > 0 ? ours / tool : NAN);
  };
  std::printf("%d s of %d Hz, %d channel(s), median of %d runs\n", seconds, rate, channels, runs);
  line("WAV -> MP3 (VBR 4)", median(oursMp3), median(lameMp3), "lame");
  line("WAV -> AMR (12.2k)", median(oursAmr), median(soxAmr), "sox");
  std::printf("sizes: ours.mp3 %ju, lame.mp3 %ju, ours.amr %ju, sox.amr %ju bytes\n",
              static_cast<uintmax_t>(fs::file_size(dir / "ours.mp3")), static_cast<uintmax_t>(fs::file_size(dir / "lame.mp3")),
              static_cast<uintmax_t>(fs::file_size(dir / "ours.amr")), static_cast<uintmax_t>(fs::file_size(dir / "sox.amr")));
  fs::remove_all(dir);
  return 0;
}
