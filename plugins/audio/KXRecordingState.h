// One recording, from its start to its answer, shared by the main thread, the recorder
// module's completion and the conversions.
//
// The files are the page's only once its path was answered (`delivered`): a state that
// goes without it (an error answered, the plugin gone, work dropped at the program's
// end) takes its target and recording files with it. The intermediate recording file
// (the MP3's ".caf", the AMR's ".wav") never outlives it. Each live state holds one of
// the process's `kMaxRecordings` places.
//
// `ended` is set once the module closed the recording file (`whole`: all of it reached
// the file). The live MP3 conversion runs in steps on the state's own queue (`stepMp3`):
// each encodes the whole chunks the recording file holds; the step after the end reads
// it to its end, finishes the MP3 and calls the completion once, with nothing or with
// why it failed.
//
// Threads: any; the MP3 encoder is used on the state's queue only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/media/SandboxFileName.h"

struct KXRecordingState {
  // Recordings at once in the process, running or finishing, with every web view's
  // pages counted: the phone has one microphone, and a page records a voice note or
  // two at a time. Each holds a writer and for MP3 an encoder, and writes all the time.
  static constexpr size_t kMaxRecordings = 8;
  static size_t live();

  KXRecordingState();
  ~KXRecordingState();
  KXRecordingState(const KXRecordingState&) = delete;
  KXRecordingState& operator=(const KXRecordingState&) = delete;

  // Fixed before the recording starts. `setFiles` holds the files' folders for their
  // removal (a test's state without it removes by path).
  std::string recordingPath;
  std::string target;
  void setFiles(const std::string& target, const std::string& recordingPath);
  // Remove the intermediate recording file, the target (any thread).
  void removeRecordingFile() const;
  void removeTarget() const;
  double sampleRate = 0;
  int channels = 1;

  std::atomic<bool> ended{false};
  std::atomic<bool> whole{true};
  std::atomic<bool> delivered{false};

  // Calls `done` once the MP3 conversion finished (at once when it already has).
  void whenFinished(std::function<void(std::optional<std::string> error)> done);
  void finish(std::optional<std::string> error);
  bool finished() const;

  // The MP3 encoder's state (KXAudio+Mp3.cpp).
  struct Mp3;

 private:
  friend void KXStepMp3(const std::shared_ptr<KXRecordingState>& state);
  mutable std::mutex m_;
  bool finished_ = false;
  std::optional<std::string> error_;
  std::function<void(std::optional<std::string>)> done_;
  std::atomic<bool> stepQueued_{false};
  std::optional<vor::SandboxFileName> targetName_, recordingName_;
  std::unique_ptr<Mp3> mp3_;
  vor::SerialQueue queue_{"mp3"};
};

// One step of the live MP3 conversion of `state` (any thread: queued on the state's
// queue; a step already queued takes the place of another). Once `ended` is set, a step
// finishes the conversion. Any failure removes the partial MP3; the recording file is
// removed in every case.
void KXStepMp3(const std::shared_ptr<KXRecordingState>& state);
