// One recording's state shared by the main thread and its conversion thread.
//
// `ended` is set by the stop (main thread) once the module has closed the file; the
// MP3 conversion then reads the file to its end, finishes and calls the completion
// (on its own thread) exactly once, with nothing or with why it failed.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

struct KXRecordingState {
  // Fixed before the conversion starts.
  std::string recordingPath;
  std::string target;
  double sampleRate = 0;
  int channels = 1;

  std::atomic<bool> ended{false};

  // Calls `done` once the conversion finished (at once when it already has).
  void whenFinished(std::function<void(std::optional<std::string> error)> done);
  void finish(std::optional<std::string> error);
  bool finished() const;

 private:
  mutable std::mutex m_;
  bool finished_ = false;
  std::optional<std::string> error_;
  std::function<void(std::optional<std::string>)> done_;
};

// The live MP3 conversion of `state` (blocks until the recording ended and the MP3 is
// complete). Any failure removes the partial MP3; the recording file is removed in
// every case.
void KXConvertToMp3(const std::shared_ptr<KXRecordingState>& state);
