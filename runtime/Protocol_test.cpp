/*
 * Follows protocols from definition to use. Two protocols, one incorporating the other, are
 * checked for their descriptions and for conformance through classes and superclasses. Picker then
 * calls a weakly held delegate, first an object whose methods were added at run time from the
 * descriptions, then a compiled Listener. The class registrations stand at the end, outside the
 * unnamed namespace.
 */
#include "runtime/Protocol.h"

#include <gtest/gtest.h>

#include "runtime/testing/RuntimeFixtures.h"

namespace {
using rt::sel;
}

RT_DECLARE_PROTOCOL(RTBaseDelegate)
RT_DECLARE_PROTOCOL(RTPickerDelegate)

RT_DEFINE_PROTOCOL(RTBaseDelegate, [](rt::ProtocolBuilder& p) {
  p.optional<void(NSString*)>("didLog:");
})
RT_DEFINE_PROTOCOL(RTPickerDelegate, [](rt::ProtocolBuilder& p) {
  // The accessor defines the base protocol on its first call, so this works whichever of the two
  // is initialised first.
  p.inherits(RTBaseDelegate_protocol())
      .required<void(rt::Object*, NSString*)>("picker:didPick:")
      .optional<bool(rt::Object*)>("pickerShouldClose:")
      .optional<void(rt::Object*, int)>("picker:didCancelWith:")
      .requiredClass<int()>("pickerVersion")
      .method("picker:didFail:", "v@:@@", false, true);
})

namespace {

// Calls its delegate's optional methods only when they are there, as callers do.
class Picker : public rt::Object {
  RT_DECLARE(Picker)
  rt::WeakRef<rt::Object> delegate;
  void pick(std::string_view path) {
    // The strong reference keeps the delegate alive across the calls below, even if its last other
    // owner lets go meanwhile.
    auto d = delegate.lock();
    if (!d) return;
    // Sent without asking first, because the protocol marks this method as required.
    rt::send(d, sel("picker:didPick:"), this, rt::str(path));
    // The check must come first: an optional method may be absent, and && then skips the send.
    if (rt::respondsTo(d.get(), sel("pickerShouldClose:")) &&
        rt::send<bool>(d, sel("pickerShouldClose:"), this)) {
      closed = true;
    }
  }
  bool closed = false;
};

class Listener : public rt::Object {
  RT_DECLARE(Listener)
  void didPick(rt::Object*, NSString* path) { picked.push_back(path->utf8()); }
  static int version() { return 2; }
  std::vector<std::string> picked;
};

// Adopts nothing itself, so its conformance can come only from Listener.
class QuietListener : public Listener {
  RT_DECLARE(QuietListener)
};

TEST(Protocols, DescriptionsRequiredOptionalAndInherited) {
  rt::ProtocolInfo* p = rt::getProtocol("RTPickerDelegate");
  ASSERT_EQ(p, RTPickerDelegate_protocol());
  EXPECT_EQ(rt::getProtocol("RTNoSuchProtocol"), nullptr);

  // In the generated encodings the first number is the total argument size and the others are
  // offsets. "v28@0:8@16i24" returns void and has the receiver at 0, the selector at 8, an object
  // at 16 and an int at 24, which ends at 28. The entry given as text, "v@:@@", comes back
  // unchanged, without offsets.
  struct Case {
    const char* selector;
    bool required, instance;
    const char* types;  // nullptr: no description in that list
  } cases[] = {
      {"picker:didPick:", true, true, "v32@0:8@16@24"},
      {"picker:didPick:", false, true, nullptr},
      {"pickerShouldClose:", false, true, "B24@0:8@16"},
      {"picker:didCancelWith:", false, true, "v28@0:8@16i24"},
      {"pickerVersion", true, false, "i16@0:8"},
      {"pickerVersion", true, true, nullptr},
      {"picker:didFail:", false, true, "v@:@@"},
      {"didLog:", false, true, "v24@0:8@16"},  // from the incorporated protocol
      {"didLog:", true, true, nullptr},
  };
  for (const Case& c : cases) {
    auto d = rt::protocolMethod(p, sel(c.selector), c.required, c.instance);
    if (!c.types) {
      EXPECT_FALSE(d) << c.selector;
    } else {
      // An assertion rather than an expectation, since d is dereferenced next.
      ASSERT_TRUE(d) << c.selector;
      EXPECT_EQ(d->sel, sel(c.selector));
      EXPECT_EQ(d->types, c.types);
    }
  }
  EXPECT_TRUE(rt::protocolConformsTo(p, RTBaseDelegate_protocol()));
  // Incorporation runs one way: the base protocol knows nothing of the picker protocol.
  EXPECT_FALSE(rt::protocolConformsTo(RTBaseDelegate_protocol(), p));
}

TEST(Protocols, AdoptionAndConformanceThroughClassesAndProtocols) {
  rt::ClassInfo* listener = Listener::rtClass();
  rt::ProtocolInfo* picker = RTPickerDelegate_protocol();
  rt::ProtocolInfo* base = RTBaseDelegate_protocol();
  rt::ClassInfo* stranger = rtfix::freshClass("Stranger");
  // Listener adopted the picker protocol at registration.
  EXPECT_EQ(rt::adoptedProtocols(listener), std::vector<rt::ProtocolInfo*>{picker});
  // Already in the class's own list, so nothing is added.
  EXPECT_FALSE(rt::addProtocol(listener, picker));
  struct Case {
    rt::ClassInfo* cls;
    rt::ProtocolInfo* p;
    bool conforms;
  } cases[] = {
      {listener, picker, true},
      {listener, base, true},  // through the incorporated protocol
      {QuietListener::rtClass(), picker, true},  // through the superclass
      {stranger, base, false},
      {nullptr, base, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt::conformsTo(c.cls, c.p), c.conforms) << (c.cls ? c.cls->name() : "null");
  }
  EXPECT_TRUE(rt::addProtocol(stranger, base));
  EXPECT_TRUE(rt::conformsTo(stranger, base));
  // Adopting the base protocol gives no conformance to the one built on it.
  EXPECT_FALSE(rt::conformsTo(stranger, picker));
}

TEST(Protocols, CallerReachesDelegateMethodsAddedFromDescriptions) {
  // What the bridge does for a page-implemented protocol: adopt it, then add each named
  // method with the optional description's encoding, else the required one's.
  rt::ClassInfo* cls = rtfix::freshClass("PageDelegate");
  rt::ProtocolInfo* p = RTPickerDelegate_protocol();
  rt::addProtocol(cls, p);
  std::vector<std::string> heard;
  for (const char* name : {"picker:didPick:", "pickerShouldClose:"}) {
    rt::SEL s = sel(name);
    auto d = rt::protocolMethod(p, s, false, true);
    // "picker:didPick:" is a required method, so the optional search finds nothing and this one
    // supplies its encoding; "pickerShouldClose:" is found at the first try.
    if (!d) d = rt::protocolMethod(p, s, true, true);
    ASSERT_TRUE(d);
    ASSERT_TRUE(rt::addDynamicMethod(cls, s, d->types,
                                     [&](rt::Object*, rt::SEL cmd, const rt::MethodSignature& sig,
                                         void* const* args, void* ret) {
                                       std::string line(rt::selName(cmd));
                                       // The count includes the receiver and the selector, so
                                       // "picker:didPick:" has 4 and "pickerShouldClose:" has 3.
                                       // The path is therefore args[3], and each entry points to
                                       // the argument's storage, not to the object.
                                       if (sig.numberOfArguments() > 3) {
                                         auto* path = *static_cast<NSString**>(args[3]);
                                         line += " " + path->utf8();
                                       }
                                       heard.push_back(line);
                                       // A result is written just for the method that returns
                                       // bool; true makes Picker set closed.
                                       if (sig.returnType() == "B") *static_cast<bool*>(ret) = true;
                                     }));
  }
  EXPECT_TRUE(rt::conformsTo(cls, p));

  auto picker = rt::make<Picker>();
  // The delegate is held weakly, so this local is what keeps the page object alive during pick.
  auto page = rt::make<rtfix::FreshObject>(cls);
  picker->delegate = page;
  picker->pick("/a.jpg");
  EXPECT_EQ(heard, (std::vector<std::string>{"picker:didPick: /a.jpg", "pickerShouldClose:"}));
  EXPECT_TRUE(picker->closed);

  auto listener = rt::make<Listener>();
  picker->delegate = listener;
  // The first delegate left it true, which would hide a wrong answer below.
  picker->closed = false;
  picker->pick("/b.jpg");
  EXPECT_EQ(listener->picked, std::vector<std::string>{"/b.jpg"});
  EXPECT_FALSE(picker->closed);  // Listener has no pickerShouldClose:
  // A class method, so it is sent to the class object rather than to the listener.
  EXPECT_EQ(rt::send<int>(Listener::rtClass(), sel("pickerVersion")), 2);

  listener.reset();  // the weak delegate is zeroed: nothing is called
  picker->pick("/c.jpg");
  EXPECT_FALSE(picker->delegate.lock());
}

}  // namespace

RT_DEFINE(Picker, rt::Object)
RT_DEFINE(Listener, rt::Object, [](auto& b) {
  // Passing the accessor's result defines the protocol if need be, so registering the class
  // doesn't depend on the protocol's registrar having run.
  b.conformsTo(RTPickerDelegate_protocol())
      .template method<&Listener::didPick>("picker:didPick:")
      .template classMethod<&Listener::version>("pickerVersion");
})
RT_DEFINE(QuietListener, Listener)
