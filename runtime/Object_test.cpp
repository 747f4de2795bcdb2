#include <gtest/gtest.h>

#include <thread>

#include "runtime/Class.h"

namespace {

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
  EXPECT_EQ(deaths, 1);
  EXPECT_FALSE(weak.lock());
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
    p.reset();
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
  EXPECT_EQ(rt::cast<SubProbe>(plain), nullptr);
}

TEST(Class, HiddenClassIsAbsentUntilRestored) {
  rt::ClassInfo* probe = rt::getClass("Probe");
  rt::unregisterClassForTesting("Probe");
  EXPECT_EQ(rt::getClass("Probe"), nullptr);
  rt::restoreClassForTesting(probe);
  EXPECT_EQ(rt::getClass("Probe"), probe);
}
