/*
 * Tests object lifetime and the class registry. Probe counts its deaths and SlotReader looks at
 * its own slot while dying; together they cover weak zeroing, teardown and a race between weak
 * loads and the last release. The class tests then check the links between classes and
 * metaclasses, and lookup by name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "runtime/Class.h"

namespace {

// Adds one to the caller's counter when destroyed; with the default null pointer nothing is
// counted, so it can also be made without arguments.
struct Probe : rt::Object {
  RT_DECLARE(Probe)
  explicit Probe(int* deaths = nullptr) : deaths_(deaths) {}
  ~Probe() override {
    if (deaths_) ++*deaths_;
  }
  int* deaths_;
};

struct SubProbe : Probe {
  RT_DECLARE(SubProbe)
};

}  // namespace

RT_DEFINE(Probe, rt::Object)
RT_DEFINE(SubProbe, Probe)

TEST(Object, RefCountingAndWeakZeroing) {
  int deaths = 0;
  rt::WeakRef<Probe> weak;
  {
    auto p = rt::make<Probe>(&deaths);
    weak = p;
    rt::Ref<Probe> copy = p;
    EXPECT_EQ(weak.lock().get(), p.get());
  }
  // Both strong references ended with the block, and the weak one did not keep the object alive.
  EXPECT_EQ(deaths, 1);
  EXPECT_FALSE(weak.lock());
}

// A singleton's slot read from inside its object's teardown (a member that asks for
// the singleton) must not hand out the dying object: retaining it from zero deletes it
// twice. The slot goes by its destructor (a static's, at exit), reset and assignment.
struct SlotReader : rt::Object {
  RT_DECLARE(SlotReader)
  ~SlotReader() override {
    // Runs during teardown, so this copy must come out empty for sawSelf to stay false.
    rt::Ref<SlotReader> seen = *slot;
    sawSelf = seen.get() == this;
    ++deaths;
  }
  static inline rt::Ref<SlotReader>* slot = nullptr;
  static inline bool sawSelf = false;
  static inline int deaths = 0;
};
RT_DEFINE(SlotReader, rt::Object)

TEST(Object, SlotIsEmptyWhileItsObjectDies) {
  // 0 destroys the Ref itself, 1 resets it and 2 assigns null to it; each must empty the slot
  // before the object dies.
  for (int how = 0; how < 3; ++how) {
    SlotReader::deaths = 0;
    SlotReader::sawSelf = false;
    rt::Ref<SlotReader> empty;
    {
      auto slot = std::make_unique<rt::Ref<SlotReader>>(rt::make<SlotReader>());
      SlotReader::slot = slot.get();
      if (how == 0) slot.reset();
      if (how == 1) slot->reset();
      if (how == 2) *slot = nullptr;
      // The slot's storage goes at the end of this block, so the static pointer moves to a Ref
      // that outlives it.
      SlotReader::slot = &empty;
    }
    EXPECT_EQ(SlotReader::deaths, 1) << how;
    EXPECT_FALSE(SlotReader::sawSelf) << how;
  }
}

TEST(Object, WeakLoadsRaceWithLastRelease) {
  for (int round = 0; round < 200; ++round) {
    auto p = rt::make<Probe>();
    rt::WeakRef<Probe> weak(p);
    std::thread t([&] {
      for (int i = 0; i < 50; ++i) {
        if (auto s = weak.lock()) {
          EXPECT_NE(s.get(), nullptr);
        }
      }
    });
    // If the thread holds a locked reference at this moment, the object dies there instead of
    // here; both orders must work.
    p.reset();
    // After the join no reference from the loop is left, so the next lock must fail.
    t.join();
    EXPECT_FALSE(weak.lock());
  }
}

TEST(Class, RegistryHierarchyAndMetaclasses) {
  rt::ClassInfo* root = rt::getClass("NSObject");
  rt::ClassInfo* probe = rt::getClass("Probe");
  rt::ClassInfo* sub = rt::getClass("SubProbe");
  ASSERT_TRUE(root && probe && sub);
  EXPECT_EQ(sub->superclass(), probe);
  EXPECT_EQ(probe->superclass(), root);
  EXPECT_EQ(sub->metaclass()->superclass(), probe->metaclass());
  // The metaclass chain ends in the root class itself, not in null.
  EXPECT_EQ(root->metaclass()->superclass(), root);
  EXPECT_EQ(sub->isa(), sub->metaclass());
  EXPECT_EQ(sub->metaclass()->isa(), root->metaclass());

  auto obj = sub->allocInstance();
  ASSERT_TRUE(obj);
  EXPECT_EQ(rt::className(obj.get()), "SubProbe");
  EXPECT_TRUE(rt::isKindOf<Probe>(obj.get()));
  EXPECT_TRUE(rt::isKindOf(obj.get(), root));
  EXPECT_EQ(rt::cast<SubProbe>(obj).get(), obj.get());

  auto plain = rt::make<Probe>();
  // The object is a plain Probe, so casting down to the subclass gives null.
  EXPECT_EQ(rt::cast<SubProbe>(plain), nullptr);
}

TEST(Class, HiddenClassIsAbsentUntilRestored) {
  rt::ClassInfo* probe = rt::getClass("Probe");
  rt::unregisterClassForTesting("Probe");
  EXPECT_EQ(rt::getClass("Probe"), nullptr);
  // Puts the class back so that later lookups of the name in this process still find it.
  rt::restoreClassForTesting(probe);
  EXPECT_EQ(rt::getClass("Probe"), probe);
}
