// A recorder of the simulated microphone into a file, as the platform's recorder does:
// linear PCM or AAC at the rate and channel count of its settings.
//
// The file kind follows the settings and the path's extension:
// - linear PCM (or no format) to ".caf": a Core Audio file whose samples (16-bit
//   little-endian, interleaved) begin at byte 4096 ("desc", a "free" chunk filling up
//   to there, "data" with an unknown size until the stop); it grows while recording;
// - linear PCM to any other name: a RIFF WAVE file, its header kept valid as it grows;
// - AAC: an ADTS stream encoded by FFmpeg's AAC encoder as it goes.
// The file is written through the sandbox's door (SandboxWriter.h, in place): a path
// outside it, or a link on the way or at the file, is refused and nothing is written,
// and every byte is charged to the disk budget.
//
// Time: a recording holds as many frames as its rate gives for the time it was
// recording on the main loop's clock (virtual in tests), written every 20 ms, at a
// pause and at the stop, so a file is complete up to a few hundredths of a second.
//
// Threads: the recorder's methods run on the main thread, but its file is written on
// a serial queue of its own, never on the main thread: the main loop's 20 ms timer only
// says how many frames are due. `stop` returns at once; the file is complete when its
// `done` runs (on that queue). A write that fails (a full disk, the budget) ends the
// recording: nothing more is written, `isRecording` turns false at the next tick and
// `done` says the file is not whole. The file may be read by any thread meanwhile.
#pragma once

#include <cstdint>
#include <functional>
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
  // A recorder not stopped finishes its file on its queue (nothing waits for it).
  ~AVAudioRecorder() override;

  // Refuses rates outside 1000 ... 384000 Hz, channel counts other than 1 and 2, bit
  // depths other than 16 and a file that cannot be written in the sandbox (the door's
  // error: NSFileWriteOutOfSpaceError when the budget refuses its header).
  static vor::Result<rt::Ref<AVAudioRecorder>> create(const std::string& path, const AVAudioRecorderSettings& settings);

  bool prepareToRecord();
  // False when the microphone is unavailable, the file is closed or a write failed.
  bool record();
  void pause();
  // Ends the recording; what is due is written and the file closed on the writer's
  // queue, which then calls `done` with whether every frame recorded reached the file.
  // A later stop's `done` runs after the first's, with the same answer.
  void stop(std::function<void(bool whole)> done = nullptr);
  bool isRecording() const { return recording_; }
  // Seconds recorded so far.
  double currentTime() const;
  const std::string& path() const { return path_; }
  const AVAudioRecorderSettings& settings() const { return settings_; }

  // The "free" chunk of ".caf" files filled with loud noise rather than zeros, so a
  // reader that takes the header for samples is heard.
  static void setNoisyPaddingForTesting(bool noisy);
  // While set, every recorder's writes wait (on the writer's queue) until it is cleared:
  // a test shows the main thread never waits for them.
  static void holdWritesForTesting(bool hold);

  // One kind of output file, and what its writer's queue shares (AVAudioRecorder.cpp).
  struct Writer;
  struct Capture;

 private:
  void tick();
  double elapsedSeconds() const;

  std::string path_;
  AVAudioRecorderSettings settings_;
  std::shared_ptr<Capture> capture_;
  bool recording_ = false;
  bool closed_ = false;
  double recordedBefore_ = 0;  // seconds recorded before the current stretch
  int64_t startedAt_ = 0;      // the current stretch's start, main-loop nanoseconds
  uint64_t timer_ = 0;
};
