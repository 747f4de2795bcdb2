/*
 * Words and throws the errors of a typed send, outside the templates that detect them. Each
 * thrower builds its text from the live objects first and then leaves by exception, so control
 * does not come back to the send.
 */
#include "runtime/Send.h"

#include <cstdio>

namespace rt {
namespace detail {
namespace {

// Gives "-[Echo touch]" for an instance and "+[Echo touch]" for a class object, whose metaclass is
// mapped back to its class for the name.
std::string receiverText(const Object* target, std::string_view selector) {
  const ClassInfo* cls = target->isa();
  bool classTarget = cls->isMeta();
  const std::string& name = classTarget ? cls->instanceClass()->name() : cls->name();
  // A class object's isa is its metaclass, which carries the class's name.
  std::string out = classTarget ? "+[" : "-[";
  out += name;
  out += ' ';
  out += selector;
  out += ']';
  return out;
}

}  // namespace

void throwUnrecognizedSelector(const Object* target, SEL sel) {
  bool classTarget = target->isa()->isMeta();
  throw Exception(kInvalidArgumentException,
                  receiverText(target, selName(sel)) + ": unrecognized selector sent to " +
                      (classTarget ? "class" : "instance"));
}

void throwSendMismatch(const Object* target, const Method* m, const char* callerKey) {
  throw Exception(kInvalidArgumentException, receiverText(target, selName(m->sel)) +
                                                 ": sent as \"" + callerKey +
                                                 "\" but the method is \"" + m->types + "\"");
}

// The result is still alive here, because adoptResult holds its +1 until the exception unwinds;
// the text keeps only the class name.
void throwWrongResultClass(const Object* result, const ClassInfo* expected, SEL sel) {
  throw Exception(kInvalidArgumentException, std::string(selName(sel)) + " answered a " +
                                                 className(result) + " where a " +
                                                 expected->name() + " was expected");
}

void throwWrongArgumentClass(const Object* given, const ClassInfo* expected) {
  throw Exception(kInvalidArgumentException, "an argument of class " + className(given) +
                                                 " where a " + expected->name() +
                                                 " is expected");
}

}  // namespace detail
}  // namespace rt
