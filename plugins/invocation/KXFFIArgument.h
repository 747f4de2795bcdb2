// KXFFIArgument: one typed argument or return value of a plain-function call, with the
// type-code tables (size, alignment, libffi descriptor) and structure-encoding parsing.
//
// The tables are the platform's as they stand: "l"/"L" are 8 bytes but described as
// 32-bit integers to libffi. No call is made through them (the bridge only prepares a
// call interface), so they are kept as written.
//
// Ownership: the holder owns its storage, a copied text for "*", and a strong
// reference to an object it stores for "@"/"#". Threads: one thread at a time.
#pragma once

#include <ffi.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Class.h"

class KXFFIArgument : public rt::Object {
  RT_DECLARE(KXFFIArgument)

  KXFFIArgument() = default;
  ~KXFFIArgument() override { cleanUp(); }

  char typeEncoding() const noexcept { return typeEncoding_; }
  const std::string& structureTypeEncoding() const noexcept { return structureTypeEncoding_; }
  void setStructureTypeEncoding(std::string e) { structureTypeEncoding_ = std::move(e); }
  const std::string& pointerTypeEncoding() const noexcept { return pointerTypeEncoding_; }
  void setPointerTypeEncoding(std::string e) { pointerTypeEncoding_ = std::move(e); }
  bool isReturnValue() const noexcept { return isReturnValue_; }
  void setIsReturnValue(bool on) { isReturnValue_ = on; }
  bool isOutArgument() const noexcept { return isOutArgument_; }
  void setIsOutArgument(bool on) { isOutArgument_ = on; }

  // False (and "Bad type encoding %c" logged) for a code without a size; a structure
  // code needs its structure encoding set first.
  bool setTypeEncoding(char code);
  // False, storage unchanged, when no code is set or it has no size.
  bool allocateStorage();
  // `ptr` itself, or the address of `ptr` for an out-argument and for a structure with
  // a pointer encoding. Null before storage is allocated.
  void* storage();
  size_t storageSize() const noexcept { return size_; }
  // Null without a code and for a structure.
  ffi_type* ffiType() const;
  // Converts the value into the storage with the holder's code; true on success.
  bool fromValue(rt::Object* value);
  void cleanUp();

  // The conversion into `storage` (which has the code's size); `keep` receives an owned
  // copy of text the storage points at.
  static bool from(rt::Object* value, char code, std::string_view fullTypeEncoding, void* storage,
                   std::string* keep = nullptr);

  // The tables; -1 (or null) for a code outside them.
  static int sizeOfTypeEncoding(char code);
  static int alignmentOfTypeEncoding(char code);
  static ffi_type* ffiTypeForTypeEncoding(char code);

  // The member codes of a structure, nested structures flattened, a pointer member as
  // "^". Nothing (and a log line) for unbalanced braces. `parsedCount` gets the number
  // of characters read up to the outermost closing brace.
  static std::optional<std::vector<std::string>> typeEncodingsFromStructureTypeEncoding(
      std::string_view encoding, size_t* parsedCount = nullptr);
  // Members laid out in order, each offset rounded up to its alignment; no padding
  // after the last. -1 when the encoding does not parse or has a member without size.
  static long sizeOfStructure(std::string_view encoding);
  static void alignPtr(size_t* offset, char code);
  static void advancePtr(size_t* offset, char code);

 private:
  char typeEncoding_ = 0;
  std::string structureTypeEncoding_;
  std::string pointerTypeEncoding_;
  bool isReturnValue_ = false;
  bool isOutArgument_ = false;
  std::unique_ptr<unsigned char[]> block_;
  unsigned char* ptr_ = nullptr;
  size_t size_ = 0;
  std::string text_;            // what a "*" value points at
  rt::Ref<rt::Object> object_;  // what a "@" value points at
};
