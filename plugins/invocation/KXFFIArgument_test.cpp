/*
 * Pins down the type tables, structure parsing, storage allocation and value conversion of
 * KXFFIArgument. Tables of cases drive the static functions, while holder objects are built to
 * follow a value from type code to stored bytes. Standard error is captured around calls expected
 * to log, so that messages can be matched and stay out of the test output.
 */
#include "plugins/invocation/KXFFIArgument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "runtime/NSNumber.h"
#include "runtime/NSString.h"

namespace {

TEST(KXFFIArgument, TypeTablesAsThePlatformWritesThem) {
  struct Row {
    char code;
    int size;
    int alignment;
    ffi_type* type;
  };
  // The last rows are codes outside the table: a structure, an unknown letter and the zero byte
  // must give -1 and a null descriptor. Descriptors are compared by address, since libffi's basic
  // types are shared globals.
  const Row rows[] = {
      {'c', 1, 1, &ffi_type_sint8},   {'C', 1, 1, &ffi_type_uint8},    {'B', 1, 1, &ffi_type_sint8},
      {'s', 2, 2, &ffi_type_sint16},  {'S', 2, 2, &ffi_type_uint16},   {'i', 4, 4, &ffi_type_sint32},
      {'I', 4, 4, &ffi_type_uint32},  {'l', 8, 8, &ffi_type_sint32},   {'L', 8, 8, &ffi_type_uint32},
      {'q', 8, 8, &ffi_type_sint64},  {'Q', 8, 8, &ffi_type_uint64},   {'f', 4, 4, &ffi_type_float},
      {'d', 8, 8, &ffi_type_double},  {'v', 1, 0, &ffi_type_void},     {'@', 8, 8, &ffi_type_pointer},
      {'#', 8, 8, &ffi_type_pointer}, {':', 8, 8, &ffi_type_pointer},  {'*', 8, 8, &ffi_type_pointer},
      {'^', 8, 8, &ffi_type_pointer}, {'{', -1, -1, nullptr},          {'x', -1, -1, nullptr},
      {'\0', -1, -1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(1, r.code));
    EXPECT_EQ(KXFFIArgument::sizeOfTypeEncoding(r.code), r.size);
    EXPECT_EQ(KXFFIArgument::alignmentOfTypeEncoding(r.code), r.alignment);
    EXPECT_EQ(KXFFIArgument::ffiTypeForTypeEncoding(r.code), r.type);
  }
}

TEST(KXFFIArgument, StructureParsingAndSizes) {
  struct Case {
    const char* encoding;
    std::vector<std::string> members;  // empty with ok=false: no list
    bool ok;
    long size;
  };
  // {S=i^^c} measures 16: i takes 0 to 4, and ^^c is a single pointer aligned to 8. {S=ci}
  // measures 8, as i moves from offset 1 up to 4.
  const Case cases[] = {
      {"{CGRect={CGPoint=dd}{CGSize=dd}}", {"d", "d", "d", "d"}, true, 32},
      {"{S=i^{T=dd}c}", {"i", "^", "c"}, true, 17},
      {"{S=cd}", {"c", "d"}, true, 16},
      {"{S=ci}", {"c", "i"}, true, 8},
      {"{S=dc}", {"d", "c"}, true, 9},  // no padding after the last member
      {"{S=i^^c}", {"i", "^"}, true, 16},
      {"{S=}", {}, true, 0},
      {"{CGRect={CGPoint=dd}{CGSize=dd}", {}, false, -1},
      {"{S=i", {}, false, -1},
      {"i}", {}, false, -1},
      {"{S=i^", {}, false, -1},
      {"{S=ix}", {"i", "x"}, true, -1},  // a member without size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    // A capture must be ended before the next one begins, so parsing and sizing, which both log a
    // failed parse, are captured in turn.
    testing::internal::CaptureStderr();
    size_t parsed = 0;
    auto members = KXFFIArgument::typeEncodingsFromStructureTypeEncoding(c.encoding, &parsed);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(members.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*members, c.members);
      // Each case that parses ends at its outermost brace, so its whole text counts as read.
      EXPECT_EQ(parsed, std::strlen(c.encoding));
    } else {
      EXPECT_NE(log.find(std::string("Could not parse structure type encodings for ") + c.encoding),
                std::string::npos);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(KXFFIArgument::sizeOfStructure(c.encoding), c.size);
    (void)testing::internal::GetCapturedStderr();
  }
  // The count stops just after the closing brace: {S=ii} is 6 characters, and what follows is no
  // error.
  size_t parsed = 0;
  ASSERT_TRUE(KXFFIArgument::typeEncodingsFromStructureTypeEncoding("{S=ii}trailing", &parsed));
  EXPECT_EQ(parsed, 6u);
}

TEST(KXFFIArgument, StorageByCode) {
  auto a = rt::make<KXFFIArgument>();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(a->allocateStorage());
  EXPECT_FALSE(a->setTypeEncoding('x'));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("No type encoding set in"), std::string::npos);
  EXPECT_NE(log.find("Bad type encoding x"), std::string::npos);
  // The refused 'x' must not have become the holder's code, which would still be unset here.
  EXPECT_EQ(a->ffiType(), nullptr);

  ASSERT_TRUE(a->setTypeEncoding('c'));
  EXPECT_EQ(a->storageSize(), 1u);
  EXPECT_EQ(a->ffiType(), &ffi_type_sint8);

  auto ret = rt::make<KXFFIArgument>();
  // Set before the code, because the block is sized inside setTypeEncoding.
  ret->setIsReturnValue(true);
  ASSERT_TRUE(ret->setTypeEncoding('c'));
  EXPECT_EQ(ret->storageSize(), 8u);  // libffi writes a whole register

  auto s = rt::make<KXFFIArgument>();
  s->setStructureTypeEncoding("{CGSize=dd}");
  ASSERT_TRUE(s->setTypeEncoding('{'));
  // Two doubles make 16 bytes, and allocation adds 4 for a structure.
  EXPECT_EQ(s->storageSize(), 20u);
  EXPECT_EQ(s->ffiType(), nullptr);
  EXPECT_NE(s->storage(), nullptr);
  // A pointer encoding changes what storage() and ffiType() answer without a new allocation.
  s->setPointerTypeEncoding("^{CGSize=dd}");
  EXPECT_NE(s->storage(), static_cast<void*>(nullptr));
  EXPECT_EQ(s->ffiType(), &ffi_type_pointer);

  auto out = rt::make<KXFFIArgument>();
  ASSERT_TRUE(out->setTypeEncoding('i'));
  void* direct = out->storage();
  // The flag takes effect at the next storage() call. The block does not move, so the pointer read
  // back equals the earlier one.
  out->setIsOutArgument(true);
  EXPECT_EQ(*static_cast<void**>(out->storage()), direct);  // the address of the pointer
  out->cleanUp();
  // The out-argument flag survives cleanUp, yet the answer must be null and not the address of an
  // empty pointer.
  EXPECT_EQ(out->storage(), nullptr);
}

TEST(KXFFIArgument, ConversionIntoStorageSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // useUnsigned selects which expectation counts; the other one is set to 0 and ignored.
  struct Case {
    char code;
    rt::Ref<rt::Object> value;
    int64_t expectSigned;
    uint64_t expectUnsigned;
    bool useUnsigned;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so that row passes only if integers
  // are not routed through one. NaN becomes 0, and 3.9 loses its fraction.
  const Case cases[] = {
      {'c', rt::make<NSNumber>(300), 127, 0, false},
      {'c', rt::make<NSNumber>(-1e9), -128, 0, false},
      {'c', rt::make<NSNumber>(nan), 0, 0, false},
      {'C', rt::make<NSNumber>(-5), 0, 0, true},
      {'C', rt::make<NSNumber>(200), 0, 200, true},
      {'i', rt::make<NSNumber>(inf), INT32_MAX, 0, false},
      {'i', rt::make<NSNumber>(-inf), INT32_MIN, 0, false},
      {'i', rt::make<NSNumber>(3.9), 3, 0, false},
      {'I', rt::make<NSNumber>(-3), 0, 0, true},
      {'s', rt::make<NSNumber>(70000), INT16_MAX, 0, false},
      {'S', rt::make<NSNumber>(70000), 0, UINT16_MAX, true},
      {'q', rt::make<NSNumber>(int64_t{INT64_MAX}), INT64_MAX, 0, false},
      {'q', rt::make<NSNumber>(int64_t{9007199254740993}), 9007199254740993, 0, false},
      {'l', rt::make<NSNumber>(1e30), INT64_MAX, 0, false},
      {'Q', rt::make<NSNumber>(uint64_t{UINT64_MAX}), 0, UINT64_MAX, true},
      {'L', rt::make<NSNumber>(nan), 0, 0, true},
      {'B', rt::make<NSNumber>(2), 1, 0, false},
      {'B', rt::make<NSNumber>(0), 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.code) + " " + c.value->describe());
    // Fresh zeroes for each case, and room for the widest code tested.
    unsigned char buf[8] = {};
    ASSERT_TRUE(KXFFIArgument::from(c.value.get(), c.code, "", buf));
    int size = KXFFIArgument::sizeOfTypeEncoding(c.code);
    if (c.code == 'l' || c.code == 'L') size = 8;
    // the code's own width: the stored bytes, sign-extended where signed
    if (c.useUnsigned) {
      // Starts at zero so that a narrower value is zero-extended when its bytes are copied in,
      // which relies on little-endian order.
      uint64_t got = 0;
      std::memcpy(&got, buf, static_cast<size_t>(size == 4 && (c.code == 'i' || c.code == 'I') ? 4 : size));
      EXPECT_EQ(got, c.expectUnsigned);
    } else if (size == 1) {
      // This branch also takes 'B', which stores 1 for the number 2, not the number itself.
      EXPECT_EQ(static_cast<int8_t>(buf[0]), c.expectSigned);
    } else if (size == 2) {
      int16_t v;
      std::memcpy(&v, buf, 2);
      EXPECT_EQ(v, c.expectSigned);
    } else if (size == 4) {
      int32_t v;
      std::memcpy(&v, buf, 4);
      EXPECT_EQ(v, c.expectSigned);
    } else {
      int64_t v;
      std::memcpy(&v, buf, 8);
      EXPECT_EQ(v, c.expectSigned);
    }
  }
  float f = 0;
  ASSERT_TRUE(KXFFIArgument::from(rt::make<NSNumber>(1e300).get(), 'f', "", &f));
  EXPECT_EQ(f, std::numeric_limits<float>::max());
  // Starts non-null so that the null written by the next call can be seen.
  void* p = &f;
  EXPECT_TRUE(KXFFIArgument::from(nullptr, '^', "^{OpaqueJSValue=}", &p));
  EXPECT_EQ(p, nullptr);
  // A pointer to another type, an unknown code and text given for an integer are all refused; "1"
  // is not parsed as a number.
  EXPECT_FALSE(KXFFIArgument::from(nullptr, '^', "^i", &p));
  EXPECT_FALSE(KXFFIArgument::from(rt::make<NSNumber>(1).get(), 'x', "", &p));
  EXPECT_FALSE(KXFFIArgument::from(rt::str("1").get(), 'i', "", &p));
}

// The inner scopes end the local references before the checks, so what is read afterwards depends
// on what the holder kept.
TEST(KXFFIArgument, HolderOwnsTextAndObjects) {
  auto a = rt::make<KXFFIArgument>();
  ASSERT_TRUE(a->setTypeEncoding('*'));
  {
    auto s = rt::str("owned text");
    ASSERT_TRUE(a->fromValue(s.get()));
  }
  // The block holds a char pointer, hence the extra dereference, and it points at the holder's own
  // copy of the text.
  EXPECT_STREQ(*static_cast<const char**>(a->storage()), "owned text");

  auto o = rt::make<KXFFIArgument>();
  ASSERT_TRUE(o->setTypeEncoding('@'));
  rt::Object* raw;
  {
    auto s = rt::str("kept");
    raw = s.get();
    ASSERT_TRUE(o->fromValue(s.get()));
  }
  // The object itself is stored, not a copy, so the address must match.
  EXPECT_EQ(*static_cast<rt::Object**>(o->storage()), raw);
  EXPECT_EQ(raw->describe(), "kept");  // still alive: the holder keeps it

  auto sel = rt::make<KXFFIArgument>();
  ASSERT_TRUE(sel->setTypeEncoding(':'));
  // The text is only the selector's name; the block receives the selector, equal to the one looked
  // up by that name.
  ASSERT_TRUE(sel->fromValue(rt::str("probe").get()));
  EXPECT_EQ(*static_cast<rt::SEL*>(sel->storage()), rt::sel("probe"));
}

}  // namespace
