// The engine's published states as tables: what the playback state becomes on each
// input, and which load-state bits hold for the buffering facts. Pure functions.
#pragma once

#include "packages/playback/VLPlayerTypes.h"

namespace vor::playback {

enum class PlaybackInput {
  Prepared,      // the input is open and the decoders ready
  Play,
  Pause,
  Stop,
  SeekForward,
  SeekBackward,
  SeekDone,
  Ended,         // every stream played out
  Failed,        // open, read or decode error
};

// `wantPlay`: the last of play/pause was play (a play before preparation counts).
// `prepared`: preparation has finished.
VLPlaybackState nextPlaybackState(VLPlaybackState current, PlaybackInput input, bool wantPlay,
                                  bool prepared);

struct BufferFacts {
  bool prepared = false;
  bool firstFrames = false;  // each stream has a decoded frame (or has ended)
  bool enough = false;       // buffered past the high-water mark, or the input is at its end
  bool stalled = false;      // a stream ran dry while playing, not yet refilled
};

int loadStateFor(const BufferFacts& f);

}  // namespace vor::playback
