// Values of the playback engine's contract: option categories, states, load-state
// bits, finish reasons, scaling modes and the notifications a player posts. Global
// names, like the other runtime-visible classes of the platform.
#pragma once

#include <cstdint>

enum VLOptionCategory : int {
  VLOptionCategoryFormat = 1,  // demuxing and network input (FFmpeg format/protocol options)
  VLOptionCategoryCodec = 2,   // decoders
  VLOptionCategorySws = 3,     // picture conversion
  VLOptionCategoryPlayer = 4,  // the engine's own
};

enum VLPlaybackState : int {
  VLPlaybackStateStopped = 0,
  VLPlaybackStatePlaying = 1,
  VLPlaybackStatePaused = 2,
  VLPlaybackStateInterrupted = 3,
  VLPlaybackStateSeekingForward = 4,
  VLPlaybackStateSeekingBackward = 5,
};

// Bits.
enum VLLoadState : int {
  VLLoadStateUnknown = 0,
  VLLoadStatePlayable = 1,
  VLLoadStatePlaythroughOK = 2,
  VLLoadStateStalled = 4,
};

enum VLFinishReason : int {
  VLFinishReasonPlaybackEnded = 0,
  VLFinishReasonPlaybackError = 1,
  VLFinishReasonUserExited = 2,
};

enum VLScalingMode : int {
  VLScalingModeNone = 0,
  VLScalingModeAspectFit = 1,
  VLScalingModeAspectFill = 2,
  VLScalingModeFill = 3,
};

// Posted on the default notification center, on the main thread, with the player as
// sender. The finish notification's user info is {VLPlayerFinishReasonKey: reason}.
inline constexpr const char* VLPlayerLoadStateDidChangeNotification =
    "VLPlayerLoadStateDidChangeNotification";
inline constexpr const char* VLPlayerPlaybackDidFinishNotification =
    "VLPlayerPlaybackDidFinishNotification";
inline constexpr const char* VLPlayerIsPreparedToPlayDidChangeNotification =
    "VLPlayerIsPreparedToPlayDidChangeNotification";
inline constexpr const char* VLPlayerPlaybackStateDidChangeNotification =
    "VLPlayerPlaybackStateDidChangeNotification";
inline constexpr const char* VLPlayerFinishReasonKey = "VLPlayerFinishReasonKey";
