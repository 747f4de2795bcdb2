// The registration builder handed to the body of RT_DEFINE. It lists exactly the
// methods that are reachable by name.
#pragma once

namespace rt {

class ClassInfo;

template <class C>
class ClassBuilder {
 public:
  explicit ClassBuilder(ClassInfo* cls) : cls_(cls) {}
  ClassInfo* cls() const { return cls_; }

 private:
  ClassInfo* cls_;
};

}  // namespace rt
