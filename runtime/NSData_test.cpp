/*
 * Checks byte buffers and UUIDs through the runtime's selectors. The first test takes one mutable
 * buffer through appends, growth and a direct write, each step building on the last. The second
 * tries lengths just past and far past the 64 MiB limit and confirms that refused calls change
 * nothing. The last covers random UUIDs and the parsing of their text form.
 */
#include "runtime/NSData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "runtime/Runtime.h"

namespace {

using rt::sel;

TEST(NSData, BytesByName) {
  // The zero in the middle shows that lengths, not terminators, decide what is copied.
  const char raw[] = {'a', 'b', 0, 'c'};
  auto data = rt::send<rt::Ref<NSMutableData>>(rt::getClass("NSMutableData"),
                                              sel("dataWithBytes:length:"),
                                              static_cast<const void*>(raw), uint64_t(4));
  ASSERT_TRUE(data);
  EXPECT_EQ(rt::send<uint64_t>(data, sel("length")), 4u);
  // Length 2 takes only "xy" from the literal.
  rt::send(data, sel("appendBytes:length:"), static_cast<const void*>("xyz"), uint64_t(2));
  rt::send(data, sel("appendData:"), rt::make<NSData>(std::vector<uint8_t>{0xFF}));
  // The explicit 7 is needed because a view built from the literal alone would end at the embedded
  // zero.
  EXPECT_EQ(data->view(), std::string_view("ab\0cxy\xFF", 7));
  // Growing from 7 to 9 bytes must add two zeros.
  rt::send(data, sel("setLength:"), uint64_t(9));
  EXPECT_EQ(data->view().substr(7), std::string_view("\0\0", 2));
  auto* p = static_cast<char*>(rt::send<void*>(data, sel("mutableBytes")));
  p[0] = 'A';
  EXPECT_EQ(std::memcmp(rt::send<const void*>(data, sel("bytes")), "Ab", 2), 0);
  EXPECT_EQ(rt::make<NSData>(std::vector<uint8_t>{1, 2, 0xAB, 4, 5})->describe(), "<0102ab04 05>");
  EXPECT_TRUE(rt::send<bool>(data, sel("isEqualToData:"), rt::make<NSData>(data->data())));
  EXPECT_THROW(rt::send<rt::Ref<NSData>>(rt::getClass("NSData"), sel("dataWithBytes:length:"),
                                        static_cast<const void*>(nullptr), uint64_t(3)),
               rt::Exception);
}

// Lengths named through the runtime are bounded: no call may commit more than 64 MiB.
TEST(NSData, LengthsByNameAreBounded) {
  constexpr uint64_t kMax = 64ull << 20;
  auto data = rt::send<rt::Ref<NSMutableData>>(rt::getClass("NSMutableData"), sel("data"));
  ASSERT_TRUE(data);
  EXPECT_THROW(rt::send(data, sel("setLength:"), kMax + 1), rt::Exception);
  EXPECT_THROW(rt::send(data, sel("setLength:"), uint64_t(2) << 30), rt::Exception);
  EXPECT_EQ(data->length(), 0u);
  rt::send(data, sel("setLength:"), uint64_t(4096));
  // kMax alone would be allowed; the 4096 bytes already held make it too much. The source is a
  // tiny literal, so the refusal must come before any byte is read.
  EXPECT_THROW(rt::send(data, sel("appendBytes:length:"), static_cast<const void*>("x"), kMax), rt::Exception);
  // 4096 + (kMax - 4095) is kMax + 1, one byte over the limit.
  auto big = rt::make<NSData>(std::vector<uint8_t>(kMax - 4095));
  EXPECT_THROW(rt::send(data, sel("appendData:"), big), rt::Exception);
  EXPECT_EQ(data->length(), 4096u);
  EXPECT_THROW(rt::send<rt::Ref<NSData>>(rt::getClass("NSData"), sel("dataWithBytes:length:"),
                                        static_cast<const void*>("x"), uint64_t(-1)),
               rt::Exception);
}

TEST(NSUUID, RandomVersionFourAndParsing) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = rt::send<rt::Ref<NSUUID>>(rt::getClass("NSUUID"), sel("UUID"));
    std::string text = rt::send<rt::Ref<NSString>>(id, sel("UUIDString"))->utf8();
    ASSERT_EQ(text.size(), 36u);
    // In the 8-4-4-4-12 layout, index 14 is the version digit, and index 19 holds the variant bits
    // 10xx, which is why only 8, 9, A or B may appear there.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(text, rt::str(text)->utf8());
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);

  // Lower case is accepted and comes back in upper case. The refused rows lack hyphens, are one
  // digit short, hold a non-hex letter, or have "+" where a hyphen belongs.
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  } cases[] = {
      {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
      {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
      {"E621E1F8C36C495A93FC0C247A3E6E5F", nullptr},
      {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", nullptr},
      {"G621E1F8-C36C-495A-93FC-0C247A3E6E5F", nullptr},
      {"E621E1F8-C36C-495A-93FC+0C247A3E6E5F", nullptr},
  };
  for (const Case& c : cases) {
    auto fresh = rt::getClass("NSUUID")->allocInstance();
    auto id = rt::send<rt::Ref<NSUUID>>(fresh, sel("initWithUUIDString:"), rt::str(c.text));
    if (!c.canonical) {
      EXPECT_EQ(id, nullptr) << c.text;
    } else {
      ASSERT_TRUE(id) << c.text;
      // A successful init returns the very object it was sent to, while a refused text gives null.
      EXPECT_EQ(id.get(), fresh.get());
      EXPECT_EQ(id->describe(), c.canonical);
    }
  }
}

}  // namespace
