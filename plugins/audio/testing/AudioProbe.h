// What the ffprobe and ffmpeg commands say about an audio file, for tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/Json.h"

namespace vor::audio::testing {

// Runs the command through the shell and collects its standard output in 64 KB reads. The exit
// status is dropped, so a command that fails without printing and one that cannot be started both
// give an empty string.
inline std::string runCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct Probe {
  std::string format;  // ffprobe's format_name
  std::string codec;
  int sampleRate = 0;
  int channels = 0;
  // Stays -1 when no duration was reported, which keeps it apart from a real length of 0.
  double duration = -1;
};

inline Probe probe(const std::string& path) {
  Probe p;
  std::string text = runCommand("ffprobe -v error -show_entries format=format_name,duration:stream=codec_name,"
                                "sample_rate,channels -of json '" + path + "' 2>/dev/null");
  // With exceptions off, text that is not JSON, such as the empty output of a failed ffprobe,
  // gives a discarded value, and the caller gets the defaults of Probe.
  vor::Json j = vor::Json::parse(text, nullptr, false);
  if (j.is_discarded()) return p;
  if (j.contains("format")) {
    p.format = j["format"].value("format_name", "");
    // ffprobe writes the duration, like the sample rate below, as a JSON string, so it is
    // converted from text; the channel count is a plain number.
    if (j["format"].contains("duration")) p.duration = std::stod(j["format"]["duration"].get<std::string>());
  }
  if (j.contains("streams") && !j["streams"].empty()) {
    const vor::Json& s = j["streams"][0];
    p.codec = s.value("codec_name", "");
    if (s.contains("sample_rate")) p.sampleRate = std::stoi(s["sample_rate"].get<std::string>());
    p.channels = s.value("channels", 0);
  }
  return p;
}

// The file decoded to 16-bit samples at its own rate, interleaved.
inline std::vector<int16_t> decode(const std::string& path) {
  std::string raw = runCommand("ffmpeg -v error -i '" + path + "' -f s16le -acodec pcm_s16le - 2>/dev/null");
  // Two bytes make one sample and an odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<int16_t> samples(raw.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

}  // namespace vor::audio::testing
