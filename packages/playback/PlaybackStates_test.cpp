/*
 * Checks both state functions against tables, where each row holds the arguments of one call and
 * the expected answer. A row carries its own starting state, so no row depends on the one before
 * it.
 */
#include "packages/playback/PlaybackStates.h"

#include <gtest/gtest.h>

namespace vor::playback {
namespace {

TEST(PlaybackStates, TransitionTable) {
  using I = PlaybackInput;
  constexpr auto S = VLPlaybackStateStopped, P = VLPlaybackStatePlaying, Z = VLPlaybackStatePaused,
                 F = VLPlaybackStateSeekingForward, B = VLPlaybackStateSeekingBackward;
  struct Row {
    VLPlaybackState from;
    I input;
    bool wantPlay, prepared;
    VLPlaybackState to;
  };
  // The row {F, Pause, false, true, F} reads: a pause during a forward seek, with preparation
  // done, leaves the seeking state in place.
  const Row rows[] = {
      // Before preparation only the intent changes.
      {S, I::Play, true, false, S},
      {S, I::Pause, false, false, S},
      {S, I::SeekForward, false, false, S},
      {S, I::Prepared, true, true, P},
      {S, I::Prepared, false, true, Z},
      {Z, I::Play, true, true, P},
      {P, I::Pause, false, true, Z},
      // While seeking, play/pause only change what follows the seek.
      {F, I::Pause, false, true, F},
      {B, I::Play, true, true, B},
      {P, I::SeekBackward, true, true, B},
      {Z, I::SeekForward, false, true, F},
      {F, I::SeekDone, true, true, P},
      {B, I::SeekDone, false, true, Z},
      {P, I::Ended, false, true, Z},
      {Z, I::Play, true, true, P},
      {P, I::Stop, false, true, S},
      {S, I::Play, true, true, P},
      {P, I::Failed, false, true, S},
      {S, I::Failed, false, false, S},
  };
  for (const Row& r : rows) {
    // Names the failing row by its numbers. EXPECT does not stop the test, so the remaining rows
    // still run.
    SCOPED_TRACE(testing::Message() << "from " << r.from << " input " << static_cast<int>(r.input));
    EXPECT_EQ(nextPlaybackState(r.from, r.input, r.wantPlay, r.prepared), r.to);
  }
}

TEST(PlaybackStates, LoadStateBits) {
  struct Row {
    BufferFacts facts;
    int load;
  };
  // The first row has frames and enough data but no preparation, which alone gives 0. The last two
  // show that a stall wins with or without first frames.
  const Row rows[] = {
      {{false, true, true, false}, 0},
      {{true, false, false, false}, 0},
      {{true, true, false, false}, VLLoadStatePlayable},
      {{true, true, true, false}, VLLoadStatePlayable | VLLoadStatePlaythroughOK},
      {{true, true, false, true}, VLLoadStateStalled},
      {{true, false, false, true}, VLLoadStateStalled},
  };
  for (const Row& r : rows) EXPECT_EQ(loadStateFor(r.facts), r.load);
}

}  // namespace
}  // namespace vor::playback
