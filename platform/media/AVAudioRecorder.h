// A recorder of the simulated microphone into a file, as the platform's recorder does:
// linear PCM or AAC at the rate and channel count of its settings.
//
// The file kind follows the settings and the path's extension:
// - linear PCM (or no format) to ".caf": a Core Audio file whose samples (16-bit
//   little-endian, interleaved) begin at byte 4096 ("desc", a "free" chunk filling up
//   to there, "data" with an unknown size until the stop); it grows while recording;
// - linear PCM to any other name: a RIFF WAVE file, its header kept valid as it grows;
// - AAC: an ADTS stream encoded by FFmpeg's AAC encoder as it goes.
//
// Time: a recording holds as many frames as its rate gives for the time it was
// recording on the main loop's clock (virtual in tests), written every 20 ms, at a
// pause and at the stop, so a file is complete up to a few hundredths of a second.
//
// Threads: main thread only; the file may be read by any thread meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/Class.h"
#include "runtime/Result.h"

inline constexpr uint32_t kAudioFormatLinearPCM = 1819304813;   // 'lpcm'
inline constexpr uint32_t kAudioFormatMPEG4AAC = 1633772320;    // 'aac '

struct AVAudioRecorderSettings {
  uint32_t formatID = kAudioFormatLinearPCM;
  double sampleRate = 44100;
  int channels = 1;
  int bitDepth = 16;
  int quality = 64;  // AVAudioQuality: 0 min ... 127 max
};

class AVAudioRecorder : public rt::Object {
  RT_DECLARE(AVAudioRecorder)

  AVAudioRecorder();
  ~AVAudioRecorder() override;

  // Refuses rates outside 1000 ... 384000 Hz, channel counts other than 1 and 2, bit
  // depths other than 16 and a file that cannot be created.
  static vor::Result<rt::Ref<AVAudioRecorder>> create(const std::string& path, const AVAudioRecorderSettings& settings);

  bool prepareToRecord();
  // False when the microphone is unavailable or the file is gone.
  bool record();
  void pause();
  // Writes what is due and closes the file.
  void stop();
  bool isRecording() const { return recording_; }
  // Seconds recorded so far.
  double currentTime() const;
  const std::string& path() const { return path_; }
  const AVAudioRecorderSettings& settings() const { return settings_; }
  uint64_t framesWritten() const { return framesWritten_; }

  // The "free" chunk of ".caf" files filled with loud noise rather than zeros, so a
  // reader that takes the header for samples is heard.
  static void setNoisyPaddingForTesting(bool noisy);

  // One kind of output file (AVAudioRecorder.cpp).
  struct Writer;

 private:
  void flush();
  double elapsedSeconds() const;

  std::string path_;
  AVAudioRecorderSettings settings_;
  std::unique_ptr<Writer> writer_;
  bool recording_ = false;
  bool closed_ = false;
  double recordedBefore_ = 0;  // seconds recorded before the current stretch
  int64_t startedAt_ = 0;      // the current stretch's start, main-loop nanoseconds
  uint64_t framesWritten_ = 0;
  uint64_t timer_ = 0;
};
