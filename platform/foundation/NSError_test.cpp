/*
 * Checks the text forms of an error, the conversion from the layer's own error value, and the
 * class's entry in the runtime. The cases cover the fallbacks: no user info, a description that is
 * not a string, a user info that is not an object, and an empty message.
 */
#include "platform/foundation/NSError.h"

#include <gtest/gtest.h>

namespace {

TEST(NSErrorTest, DescriptionsWithAndWithoutUserInfo) {
  auto bare = NSError::errorWithDomain("MyDomain", 7);
  EXPECT_EQ(bare->localizedDescription(), "The operation couldn\u2019t be completed. (MyDomain error 7.)");
  EXPECT_EQ(bare->description(), "Error Domain=MyDomain Code=7 \"(null)\"");

  auto described = NSError::errorWithDomain(NSCocoaErrorDomain, NSFileNoSuchFileError,
                                            {{NSLocalizedDescriptionKey, "Gone."}, {NSFilePathErrorKey, "/x"},
                                             {"Count", 2}});
  EXPECT_EQ(described->localizedDescription(), "Gone.");
  // The pairs are expected in the order they were given, not sorted by key, so this also holds the
  // JSON type to keeping insertion order.
  EXPECT_EQ(described->description(),
            "Error Domain=NSCocoaErrorDomain Code=4 \"Gone.\" UserInfo={NSLocalizedDescription=Gone., "
            "NSFilePath=/x, Count=2}");

  // A description that is not text counts as none; a user info that is not a dictionary is empty.
  auto odd = NSError::errorWithDomain(NSURLErrorDomain, -1001, {{NSLocalizedDescriptionKey, 5}});
  EXPECT_EQ(odd->localizedDescription(), "The operation couldn\u2019t be completed. (NSURLErrorDomain error -1001.)");
  EXPECT_TRUE(NSError::errorWithDomain("D", 1, vor::Json::array({1}))->userInfo().is_object());
}

TEST(NSErrorTest, FromErrorValueAndRuntimeClass) {
  auto e = NSError::fromError(vor::Error{513, "No permission."});
  EXPECT_EQ(e->domain(), NSCocoaErrorDomain);
  EXPECT_EQ(e->code(), 513);
  EXPECT_EQ(e->localizedDescription(), "No permission.");
  // An empty message adds no key, so the user info stays empty rather than holding an empty
  // description.
  EXPECT_TRUE(NSError::fromError(vor::Error{2, ""}, NSPOSIXErrorDomain)->userInfo().empty());

  EXPECT_EQ(rt::className(e.get()), "NSError");
  EXPECT_TRUE(rt::isKindOf(e.get(), rt::getClass("NSObject")));
  // Creates the object through its runtime class, with no arguments, so the code read below is the
  // member's initial 0.
  auto made = rt::getClass("NSError")->allocInstance();
  ASSERT_TRUE(made);
  EXPECT_EQ(rt::cast<NSError>(made.get())->code(), 0);
}

}  // namespace
