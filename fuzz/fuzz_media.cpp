// Media input: a page's pick options, a photos world line and the data of a photo to
// compress. Options always parse into values the consumers can use; a world line is
// taken or refused; photo data gives a JPEG of the 1080-point rule's size or nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vips/vips8>

#include "core/base/QXJSON.h"
#include "fuzz/FuzzCheck.h"
#include "packages/photopicker/KXGalleryOption.h"
#include "packages/photopicker/UIImage+QX_LubanCompress.h"
#include "platform/photos/PHPhotoLibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto value = qx_JSONValue(bytes)) {
    auto o = KXGalleryOption::optionWithJSON(*value, CGRect{});
    VORFUZZ_CHECK(o->filters >= 0 && o->filters <= 2, "filters " + std::to_string(o->filters));
    VORFUZZ_CHECK(o->compressMode >= 0 && o->compressMode <= 2, "compress mode " + std::to_string(o->compressMode));
    VORFUZZ_CHECK(!value->is_object() || (o->savePath && !o->savePath->empty()) || o->multiple,
                  "an object without a save path: " + vorfuzz::show(*value));
    VORFUZZ_CHECK(o->isCropMode() == (o->cropWidth > 0 && o->cropHeight > 0), "crop mode");
    (void)PHPhotoLibrary::change(*value);
    PHPhotoLibrary::reset();  // what a line added does not pile up over the run
    return 0;
  }
  if (auto jpeg = QX_LubanCompress::dataWithOriginalData(bytes, 0.5)) {
    vips::VImage out = vips::VImage::new_from_buffer(jpeg->data(), jpeg->size(), "");
    VORFUZZ_CHECK(out.get_string("vips-loader") == std::string("jpegload_buffer"), "not a JPEG");
    VORFUZZ_CHECK(out.width() >= 1 && out.height() >= 1, "an empty picture");
  }
  return 0;
}
