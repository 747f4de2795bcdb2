/*
 * Drives arrays and dictionaries mostly through rt::send, the way callers by name reach them, and
 * checks the results through the C++ accessors. The first two tests each carry one collection
 * through a sequence of changes, so every step depends on the contents left by the step before.
 * The last test builds cyclic, shared and very deep collections to show that a description stays
 * bounded.
 */
#include "runtime/NSArray.h"

#include <gtest/gtest.h>

#include "runtime/Runtime.h"

namespace {

using rt::sel;

// Ends every item with ";", so the expected strings check number and order together.
std::string texts(const NSArray* a) {
  std::string out;
  for (const auto& item : a->items()) out += item->describe() + ";";
  return out;
}

TEST(Collections, ArraysByName) {
  auto list = rt::send<rt::Ref<NSMutableArray>>(rt::getClass("NSMutableArray"), sel("array"));
  ASSERT_TRUE(list);
  EXPECT_EQ(rt::className(list.get()), "NSMutableArray");
  EXPECT_EQ(rt::className(rt::send<rt::Ref<rt::Object>>(rt::getClass("NSArray"), sel("array")).get()),
            "NSArray");
  rt::send(list, sel("addObject:"), rt::str("b"));
  // Index 0 puts "a" ahead of the existing "b"; the later append of "c" gives a, b, c.
  rt::send(list, sel("insertObject:atIndex:"), rt::str("a"), uint64_t(0));
  rt::send(list, sel("addObject:"), rt::str("c"));
  EXPECT_EQ(texts(list.get()), "a;b;c;");
  EXPECT_EQ(rt::send<uint64_t>(list, sel("count")), 3u);
  EXPECT_EQ(rt::send<rt::Ref<NSString>>(list, sel("objectAtIndex:"), uint64_t(1))->utf8(), "b");
  EXPECT_EQ(rt::send<rt::Ref<NSString>>(list, sel("lastObject"))->utf8(), "c");
  rt::send(list, sel("removeObjectAtIndex:"), uint64_t(0));
  rt::send(list, sel("removeLastObject"));
  EXPECT_EQ(texts(list.get()), "b;");
  EXPECT_EQ(list->describe(), "(b)");
  rt::send(list, sel("removeAllObjects"));
  EXPECT_EQ(rt::send<rt::Ref<rt::Object>>(list, sel("firstObject")), nullptr);

  // The list is empty by now, so index 0 is already out of range for reading, and insertion
  // accepts only index 0, which makes 2 an error.
  struct Fault {
    std::function<void()> call;
    const char* name;
  } faults[] = {
      {[&] { rt::send<rt::Ref<rt::Object>>(list, sel("objectAtIndex:"), uint64_t(0)); }, rt::kRangeException},
      {[&] { rt::send(list, sel("removeLastObject")); }, rt::kRangeException},
      {[&] { rt::send(list, sel("insertObject:atIndex:"), rt::str("x"), uint64_t(2)); }, rt::kRangeException},
      {[&] { rt::send(list, sel("addObject:"), nullptr); }, rt::kInvalidArgumentException},
  };
  for (const Fault& f : faults) {
    try {
      f.call();
      // Reached only if the call returned without throwing.
      ADD_FAILURE() << f.name;
    } catch (const rt::Exception& e) {
      EXPECT_EQ(e.name, f.name);
    }
  }
  // The mutating selectors are registered on the mutable class only, so a plain array does not
  // answer them.
  EXPECT_FALSE(rt::respondsTo(rt::make<NSArray>().get(), sel("addObject:")));
}

TEST(Collections, DictionariesKeepInsertionOrder) {
  auto dict = rt::send<rt::Ref<NSMutableDictionary>>(rt::getClass("NSMutableDictionary"),
                                                   sel("dictionary"));
  ASSERT_TRUE(dict);
  for (const char* key : {"zeta", "alpha", "mid"}) {
    rt::send(dict, sel("setObject:forKey:"), rt::str(std::string(key) + "!"), rt::str(key));
  }
  // Storing under an existing key swaps the value in place: alpha stays second and its value
  // becomes the number 1.
  rt::send(dict, sel("setObject:forKey:"), rt::make<NSNumber>(int64_t(1)), rt::str("alpha"));
  EXPECT_EQ(texts(rt::send<rt::Ref<NSArray>>(dict, sel("allKeys")).get()), "zeta;alpha;mid;");
  EXPECT_EQ(texts(rt::send<rt::Ref<NSArray>>(dict, sel("allValues")).get()), "zeta!;1;mid!;");
  EXPECT_EQ(rt::send<rt::Ref<rt::Object>>(dict, sel("objectForKey:"), rt::str("mid"))->describe(),
            "mid!");
  EXPECT_EQ(rt::send<rt::Ref<rt::Object>>(dict, sel("objectForKey:"), rt::str("none")), nullptr);
  // Keys are strings: another kind of key finds nothing and cannot store.
  EXPECT_EQ(rt::send<rt::Ref<rt::Object>>(dict, sel("objectForKey:"), rt::make<NSNumber>(1.0)),
            nullptr);
  EXPECT_THROW(rt::send(dict, sel("setObject:forKey:"), rt::str("v"), rt::make<NSNumber>(1.0)),
               rt::Exception);
  EXPECT_THROW(rt::send(dict, sel("setObject:forKey:"), nullptr, rt::str("k")), rt::Exception);

  // Removal gives up the key's place, so zeta returns at the end. Positions go from zeta 0, alpha
  // 1, mid 2 to alpha 0, mid 1, and then zeta takes 2. Finding mid afterwards shows that its
  // stored position was moved down too.
  rt::send(dict, sel("removeObjectForKey:"), rt::str("zeta"));
  rt::send(dict, sel("setObject:forKey:"), rt::str("again"), rt::str("zeta"));
  EXPECT_EQ(dict->describe(), "{alpha = 1, mid = mid!, zeta = again}");
  EXPECT_EQ(dict->find("mid")->describe(), "mid!");
  EXPECT_EQ(rt::send<uint64_t>(dict, sel("count")), 3u);
  rt::send(dict, sel("removeAllObjects"));
  EXPECT_EQ(dict->count(), 0u);
  EXPECT_EQ(dict->find("mid"), nullptr);
}

}  // namespace

TEST(CollectionDescription, BoundedWhateverTheNesting) {
  // An array and a dictionary that contain themselves.
  auto self = rt::make<NSMutableArray>();
  self->addObject(rt::str("a").get());
  self->addObject(self.get());
  // The outer array is still being described when its second item turns out to be itself, so that
  // item becomes "(...)".
  EXPECT_EQ(self->describe(), "(a, (...))");
  auto dict = rt::make<NSMutableDictionary>();
  dict->setObject(dict.get(), rt::str("me").get());
  EXPECT_EQ(dict->describe(), "{me = {...}}");
  // Shared arrays doubling on every level: 2^40 leaves if written out.
  auto level = rt::make<NSMutableArray>();
  level->addObject(rt::str("leaf").get());
  // These 41 levels stay under the depth limit of 64, so the length limit is what ends this
  // description. The allowance above 64 KiB leaves room for the "..." and ")" that each open level
  // may still add.
  for (int i = 0; i < 40; ++i) {
    auto up = rt::make<NSMutableArray>();
    up->addObject(level.get());
    up->addObject(level.get());
    level = up;
  }
  EXPECT_LT(level->describe().size(), 70u * 1024);
  // Deep nesting stops instead of exhausting the stack.
  auto deep = rt::make<NSMutableArray>();
  for (int i = 0; i < 1000; ++i) {
    auto up = rt::make<NSMutableArray>();
    up->addObject(deep.get());
    deep = up;
  }
  // No array here contains itself, so the marker can only come from the depth limit: 64 arrays are
  // opened and the next one is written "(...)".
  EXPECT_NE(deep->describe().find("(...)"), std::string::npos);
  // Each collection holds a reference to itself; emptying them breaks the cycles so that they can
  // be freed.
  self->removeAllObjects();
  dict->removeAllObjects();
}
