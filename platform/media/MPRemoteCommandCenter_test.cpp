#include "platform/media/MPRemoteCommandCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/testing/MainLoopFixture.h"

namespace {

class MPRemoteCommandTest : public vor::MainLoopFixture {};

// Targets run in the order added; one removed by an earlier handler of the same command
// is not called; the status is the first failure; a disabled or empty command has no
// item to act on.
TEST_F(MPRemoteCommandTest, FireCallsTheTargetsPresent) {
  struct Case {
    std::string name;
    bool enabled;
    std::vector<MPRemoteCommandHandlerStatus> statuses;  // one target each
    int removedBy;                                       // index of the target whose handler removes the next; -1 none
    std::vector<int> called;
    MPRemoteCommandHandlerStatus status;
  } cases[] = {
      {"none", true, {}, -1, {}, MPRemoteCommandHandlerStatusNoActionableNowPlayingItem},
      {"disabled", false, {MPRemoteCommandHandlerStatusSuccess}, -1, {}, MPRemoteCommandHandlerStatusNoActionableNowPlayingItem},
      {"two", true, {MPRemoteCommandHandlerStatusSuccess, MPRemoteCommandHandlerStatusSuccess}, -1, {0, 1},
       MPRemoteCommandHandlerStatusSuccess},
      {"first failure", true,
       {MPRemoteCommandHandlerStatusSuccess, MPRemoteCommandHandlerStatusCommandFailed, MPRemoteCommandHandlerStatusNoSuchContent},
       -1, {0, 1, 2}, MPRemoteCommandHandlerStatusCommandFailed},
      {"removed meanwhile", true,
       {MPRemoteCommandHandlerStatusSuccess, MPRemoteCommandHandlerStatusSuccess, MPRemoteCommandHandlerStatusSuccess}, 0,
       {0, 2}, MPRemoteCommandHandlerStatusSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MPRemoteCommand command;
    command.setEnabled(c.enabled);
    std::vector<int> called;
    int keys[3];
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      command.addTarget(&keys[i], [&, i] {
        called.push_back(static_cast<int>(i));
        if (static_cast<int>(i) == c.removedBy) command.removeTarget(&keys[i + 1]);
        return c.statuses[i];
      });
    }
    EXPECT_EQ(command.fire(), c.status);
    EXPECT_EQ(called, c.called);
  }
}

// The simulated world's names, and removal of every entry of a target.
TEST_F(MPRemoteCommandTest, NamesAndRemoval) {
  auto& centre = MPRemoteCommandCenter::sharedCommandCenter();
  centre.resetForTesting();
  EXPECT_EQ(centre.commandNamed("toggle"), &centre.togglePlayPauseCommand());
  EXPECT_EQ(centre.commandNamed("previous"), &centre.previousTrackCommand());
  EXPECT_EQ(centre.commandNamed("rewind"), nullptr);
  int a, b;
  auto ok = [] { return MPRemoteCommandHandlerStatusSuccess; };
  centre.pauseCommand().addTarget(&a, ok);
  centre.pauseCommand().addTarget(&a, ok);
  centre.pauseCommand().addTarget(&b, ok);
  centre.pauseCommand().removeTarget(&a);
  EXPECT_EQ(centre.pauseCommand().targetCountForTesting(), 1u);
  centre.resetForTesting();
  EXPECT_EQ(centre.pauseCommand().targetCountForTesting(), 0u);
}

}  // namespace
