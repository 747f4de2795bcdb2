/*
 * Works out the playback state that follows an input, and the load-state bits for a set of
 * buffering facts, from the arguments alone. Nothing is remembered between calls, so the caller
 * supplies the current state and the play intent each time.
 */
#include "packages/playback/PlaybackStates.h"

namespace vor::playback {

VLPlaybackState nextPlaybackState(VLPlaybackState current, PlaybackInput input, bool wantPlay,
                                  bool prepared) {
  const bool seeking =
      current == VLPlaybackStateSeekingForward || current == VLPlaybackStateSeekingBackward;
  switch (input) {
    case PlaybackInput::Prepared:
      return wantPlay ? VLPlaybackStatePlaying : VLPlaybackStatePaused;
    case PlaybackInput::Play:
      if (!prepared || seeking) return current;
      return VLPlaybackStatePlaying;
    case PlaybackInput::Pause:
      if (!prepared || seeking) return current;
      return VLPlaybackStatePaused;
    case PlaybackInput::Stop:
    case PlaybackInput::Failed:
      return VLPlaybackStateStopped;
    case PlaybackInput::SeekForward:
      return prepared ? VLPlaybackStateSeekingForward : current;
    case PlaybackInput::SeekBackward:
      return prepared ? VLPlaybackStateSeekingBackward : current;
    case PlaybackInput::SeekDone:
      // The intent is read when the seek ends, so a pause made during the seek takes effect here.
      return wantPlay ? VLPlaybackStatePlaying : VLPlaybackStatePaused;
    case PlaybackInput::Ended:
      return VLPlaybackStatePaused;
  }
  return current;
}

int loadStateFor(const BufferFacts& f) {
  if (!f.prepared) return VLLoadStateUnknown;
  // Tested before the first frames, so running dry ahead of the first picture shows as a stall,
  // not as unknown.
  if (f.stalled) return VLLoadStateStalled;
  if (!f.firstFrames) return VLLoadStateUnknown;
  return VLLoadStatePlayable | (f.enough ? VLLoadStatePlaythroughOK : 0);
}

}  // namespace vor::playback
