/*
 * Checks the recorder module mostly as a by-name caller sees it: the class is looked up, its
 * protocol confirmed and its class methods sent by selector, then an instance is tried directly.
 * The shared audio session supplies the permission and shows the resulting category, so it is
 * reset before and after.
 */
#include "plugins/record/KXRecord.h"

#include <gtest/gtest.h>

#include "core/base/LMRKeys.h"
#include "core/engine/QXYonRecordProtocol.h"
#include "platform/media/AVAudioSession.h"
#include "runtime/Send.h"

namespace {

// What the navigator and the audio plugin reach by name.
TEST(KXRecord, ByNameTheStatusAndTheCategories) {
  rt::ClassInfo* cls = rt::getClass("KXRecord");
  ASSERT_TRUE(cls);
  EXPECT_TRUE(rt::conformsTo(cls, QXYonRecordProtocol_protocol()));
  AVAudioSession& session = AVAudioSession::sharedInstance();
  session.resetForTesting();
  struct Case {
    AVAudioSessionRecordPermission permission;
    const char* key;
  } cases[] = {{AVAudioSessionRecordPermission::Undetermined, g_lmr_string_notDetermined},
               {AVAudioSessionRecordPermission::Denied, g_lmr_string_denied},
               {AVAudioSessionRecordPermission::Granted, g_lmr_string_authorized}};
  for (const Case& c : cases) {
    session.setRecordPermission(c.permission);
    EXPECT_EQ(rt::send<rt::Ref<NSString>>(cls, rt::sel("authorizationStatusForRecord"))->utf8(), c.key);
  }
  rt::Ref<NSError> error;
  // Code 1 must arrive as play-and-record, with the options value 4 passed on unchanged.
  EXPECT_TRUE(rt::send<bool>(cls, rt::sel("setCategory:withOptions:withError:"), 1L, 4UL, &error));
  EXPECT_EQ(session.category(), AVAudioSessionCategoryPlayAndRecord);
  EXPECT_EQ(session.categoryOptions(), 4u);
  // 9 lies outside the codes 0 to 2: the call fails, fills the error and leaves the category set
  // just above.
  EXPECT_FALSE(rt::send<bool>(cls, rt::sel("setCategory:withError:"), 9L, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(session.category(), AVAudioSessionCategoryPlayAndRecord);

  // A URL that is not a file's is refused with a reason, nothing made.
  auto module = rt::make<KXRecord>();
  // Cleared so that the error checked next can only come from createWithUrl.
  error = nullptr;
  EXPECT_FALSE(module->createWithUrl(rt::str("https://example.com/a.wav").get(), nullptr, &error));
  EXPECT_TRUE(error);
  EXPECT_FALSE(module->start());
  EXPECT_FALSE(module->isRecording());
  session.resetForTesting();
}

}  // namespace
