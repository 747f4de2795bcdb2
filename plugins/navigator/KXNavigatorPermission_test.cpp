/*
 * Puts small classes under the names that the navigator looks up at run time and checks which
 * permission answer comes out. The answering classes register one fixed result under all five
 * selectors, so each of them can play any holder. ScopedHolder swaps one in and puts the earlier
 * class back at the end of its scope; the fixture then makes a synchronous checkPermission call
 * and compares the encoded text. A request is checked through the callback sink instead, since it
 * answers a callback id or nothing.
 */
#include <gtest/gtest.h>

#include "core/base/LMRKeys.h"
#include "core/testing/LMRTestApplication.h"
#include "plugins/navigator/KXNavigator.h"
#include "runtime/NSString.h"

namespace {

// Stand-ins for the permission holders: one class per answer, each with every
// permission class method the navigator asks for.
template <const char* Text>
rt::Ref<NSString> answer() {
  return rt::str(Text);
}
// A text that is none of the three status keys, so it ends as status 3, "unknown". Its address is
// a template argument of answer(), so it must have static storage.
constexpr char kOther[] = "restricted";

class PermAuthorized : public rt::Object {
  RT_DECLARE(PermAuthorized)
};
class PermDenied : public rt::Object {
  RT_DECLARE(PermDenied)
};
class PermNotDetermined : public rt::Object {
  RT_DECLARE(PermNotDetermined)
};
class PermOther : public rt::Object {
  RT_DECLARE(PermOther)
};
class PermNil : public rt::Object {
  RT_DECLARE(PermNil)
};
class PermWrongType : public rt::Object {
  RT_DECLARE(PermWrongType)
};
class PermNoMethod : public rt::Object {
  RT_DECLARE(PermNoMethod)
};

// A method that is there but gives no text must end as "unknown", just like a missing method.
rt::Ref<NSString> nilAnswer() { return nullptr; }
// Zero is also the status number of "authorized", so a result wrongly taken as a status number
// would show up here.
int64_t numberAnswer() { return 0; }

// Registers F under each selector used by the six checks; contacts and gallery share
// "authorizationStatus", so five names are enough.
template <auto F>
auto allSelectors() {
  return [](auto& b) {
    b.template classMethod<F>("authorizationStatusForVideoType")
        .template classMethod<F>("authorizationStatus")
        .template classMethod<F>("locationAuthorized")
        .template classMethod<F>("notificationAuthorized")
        .template classMethod<F>("authorizationStatusForRecord");
  };
}

}  // namespace

RT_DEFINE(PermAuthorized, rt::Object, allSelectors<&answer<g_lmr_string_authorized>>())
RT_DEFINE(PermDenied, rt::Object, allSelectors<&answer<g_lmr_string_denied>>())
RT_DEFINE(PermNotDetermined, rt::Object, allSelectors<&answer<g_lmr_string_notDetermined>>())
RT_DEFINE(PermOther, rt::Object, allSelectors<&answer<kOther>>())
RT_DEFINE(PermNil, rt::Object, allSelectors<&nilAnswer>())
RT_DEFINE(PermWrongType, rt::Object, allSelectors<&numberAnswer>())
RT_DEFINE(PermNoMethod, rt::Object, [](auto& b) { b.template classMethod<&nilAnswer>("somethingElse"); })

namespace {

// Puts a class under a holder's name for the scope (a run-time subclass of `answering`,
// which answers through its class methods), and puts back what was there.
class ScopedHolder {
 public:
  // The present class is looked up before the name is unregistered; afterwards the lookup could
  // not find it. A null `answering` leaves the name empty, which plays a class that is not linked.
  ScopedHolder(const std::string& name, rt::ClassInfo* answering) : name_(name), previous_(rt::getClass(name)) {
    rt::unregisterClassForTesting(name_);
    if (answering) rt::ClassInfo::create(name_, answering, {});
  }
  // The name must be free again before the earlier class goes back under it.
  ~ScopedHolder() {
    rt::unregisterClassForTesting(name_);
    rt::restoreClassForTesting(previous_);
  }

 private:
  std::string name_;
  rt::ClassInfo* previous_;
};

class KXNavigatorPermissionTest : public ::testing::Test {
 protected:
  KXNavigatorPermissionTest() : t_(vor::Json{{"features", {{"Navigator", "KXNavigator"}}}}) {}
  std::string check(const vor::Json& args) {
    auto r = t_.call("Navigator", "checkPermission", args, true);
    EXPECT_TRUE(r.ok());
    return r.ok() && *r ? **r : std::string("<none>");
  }
  LMRTestApplication t_;
};

// Crosses eight holder states with six permissions. The last four rows, from a null text to no
// class at all, must look the same to a page.
TEST_F(KXNavigatorPermissionTest, StatusTable) {
  struct Row {
    rt::ClassInfo* holder;
    const char* answer;
  } rows[] = {{PermAuthorized::rtClass(), "\"authorized\""}, {PermDenied::rtClass(), "\"denied\""},
              {PermNotDetermined::rtClass(), "\"undetermined\""}, {PermOther::rtClass(), "\"unknown\""},
              {PermNil::rtClass(), "\"unknown\""},           {PermWrongType::rtClass(), "\"unknown\""},
              {PermNoMethod::rtClass(), "\"unknown\""},       {nullptr, "\"unknown\""}};
  const std::pair<const char*, const char*> permissions[] = {{"CAMERA", "KXCamera"},   {"CONTACTS", "KXContacts"},
                                                             {"GALLERY", "KXGallery"}, {"LOCATION", "KXGeolocation"},
                                                             {"NOTIFITION", "KXPush"}, {"RECORD", "KXRecord"}};
  for (auto [permission, holder] : permissions) {
    for (const Row& r : rows) {
      ScopedHolder h(holder, r.holder);
      EXPECT_EQ(check({permission}), r.answer) << permission << " with " << (r.holder ? r.holder->name() : "no class");
    }
  }
}

// Case does not matter, but the whole name must match: " CAMERA" has seven characters against six
// and is "unsupported". A known name whose holder is absent is "unknown" instead.
TEST_F(KXNavigatorPermissionTest, EachNameAsksOnlyItsOwnHolder) {
  ScopedHolder camera("KXCamera", PermAuthorized::rtClass());
  ScopedHolder gallery("KXGallery", PermDenied::rtClass());
  ScopedHolder location("KXGeolocation", PermNotDetermined::rtClass());
  ScopedHolder push("KXPush", PermDenied::rtClass());
  ScopedHolder contacts("KXContacts", nullptr);
  ScopedHolder record("KXRecord", nullptr);
  struct Row {
    vor::Json args;
    const char* answer;
  } rows[] = {
      {{"camera"}, "\"authorized\""},     {{"Camera"}, "\"authorized\""},       {{"CAMERA"}, "\"authorized\""},
      {{"gallery"}, "\"denied\""},        {{"Location"}, "\"undetermined\""},   {{"notifition"}, "\"denied\""},
      {{"CONTACTS"}, "\"unknown\""},      {{"record"}, "\"unknown\""},          {{"NOTIFICATION"}, "\"unsupported\""},
      {{" CAMERA"}, "\"unsupported\""},   {{"CAMERAS"}, "\"unsupported\""},     {{""}, "\"unsupported\""},
      {{42}, "\"unsupported\""},          {{true}, "\"unsupported\""},          {{vor::Json()}, "\"unsupported\""},
      {vor::Json::array(), "\"unsupported\""}, {{{{"name", "CAMERA"}}}, "\"unsupported\""},
  };
  for (const Row& r : rows) EXPECT_EQ(check(r.args), r.answer) << r.args;
  auto none = t_.call("Navigator", "checkPermission", std::nullopt, true);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(**none, "\"unsupported\"");
}

TEST_F(KXNavigatorPermissionTest, RequestIsUnsupported) {
  ASSERT_TRUE(t_.call("Navigator", "requestPermission", vor::Json::array({"CAMERA", "r1"})).ok());
  auto answers = t_.sink().answersFor("r1");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].text, R"({"status":1,"message":{"result":"unsupported"},"keepCallback":false})");
  // Without a text as callback id there is nobody to answer, so the sink still holds only the
  // answer for "r1".
  for (vor::Json args : {vor::Json::array({"CAMERA"}), vor::Json::array({"CAMERA", 5}), vor::Json::array()}) {
    ASSERT_TRUE(t_.call("Navigator", "requestPermission", args).ok());
  }
  ASSERT_TRUE(t_.call("Navigator", "requestPermission", std::nullopt).ok());
  EXPECT_EQ(t_.sink().answers().size(), 1u);
}

}  // namespace
