// Immutable images over libvips: decode JPEG, PNG, GIF (first frame), HEIC and WebP from
// data or a file, keep the stored pixels with an orientation and a scale like the
// platform does, and make new images by orienting, scaling, cropping and rotating.
//
// Pixels are kept decoded as RGBABitmap (8-bit RGBA, not premultiplied) in the order
// they were stored; `imageOrientation` says how to turn them for display and `size` is
// the displayed size in points (oriented pixels / scale). Encoded output
// (UIImageJPEGRepresentation, UIImagePNGRepresentation) is always upright: the
// orientation is applied to the pixels, so every reader shows it the same way.
//
// Threads: an image never changes after it is made; every method may be called from any
// thread, and operations that make images may run concurrently. Decoding and the image
// operations block for as long as libvips works (they are meant for background work when
// images are large).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/RGBABitmap.h"
#include "runtime/Class.h"
#include "runtime/Geometry.h"

// The platform's values.
enum UIImageOrientation : int64_t {
  UIImageOrientationUp = 0,
  UIImageOrientationDown = 1,           // 180°
  UIImageOrientationLeft = 2,           // shown turned 90° counter-clockwise
  UIImageOrientationRight = 3,          // shown turned 90° clockwise (a portrait phone photo)
  UIImageOrientationUpMirrored = 4,
  UIImageOrientationDownMirrored = 5,
  UIImageOrientationLeftMirrored = 6,
  UIImageOrientationRightMirrored = 7,
};

class UIImage : public rt::Object {
  RT_DECLARE(UIImage)

  // Images larger than this are refused when decoding (a guard against data that would
  // need gigabytes once decoded).
  static constexpr int64_t kMaxPixels = 100'000'000;
  // Image files larger than this are not read (imageWithContentsOfFile): the most an
  // image download keeps, too.
  static constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;

  // An empty image (size zero); what "alloc/init" gives.
  UIImage() = default;
  // Pixels whose buffer does not match their size make an empty image.
  UIImage(vor::RGBABitmap pixels, double scale, UIImageOrientation orientation, bool hasAlpha);

  // Null when the data is not a complete-enough JPEG, PNG, GIF, HEIC or WebP image, or is
  // too large. The orientation comes from the image's EXIF orientation (Up without one).
  static rt::Ref<UIImage> imageWithData(std::string_view data, double scale = 1);
  static rt::Ref<UIImage> imageWithData(const std::vector<uint8_t>& data, double scale = 1);
  // As imageWithData for a JPEG, but only its header is read now: the pixels are decoded
  // when first used, and an image scaled before then (imageScaledToSize) is decoded
  // straight to its new size, never whole (a JPEG shrinks while it decodes), as a
  // camera's photo written smaller needs. Data that turns out not to decode then leaves
  // the image without pixels (its operations give null). Other formats are decoded at
  // once.
  static rt::Ref<UIImage> imageWithDataDecodingOnUse(std::string data, double scale = 1);
  // `imageWithData` scaled down (never up) to fit `maxSize` pixels, each side rounded,
  // drawn upright at scale 1 (as `imageScaledToSize` draws), and decoded no larger than
  // that needs: a JPEG's decoder reads a fraction of the image. An image that fits
  // already is `imageWithData`'s, its orientation kept.
  static rt::Ref<UIImage> imageWithDataFitting(std::string_view data, CGSize maxSize);
  // The pixels the data would decode to, read from its header alone (nothing is
  // decoded); 0 when it is no image `imageWithData` takes.
  static int64_t pixelCountOfData(std::string_view data);
  // The orientation `imageWithData` would give, read from the header alone.
  static UIImageOrientation orientationOfData(std::string_view data);
  // What `imageWithData` would make of the data, read from its header alone (nothing is
  // decoded): its stored pixels and its orientation. Nothing when it is no image
  // `imageWithData` takes; `pixels` may pass kMaxPixels (`imageWithData` refuses it then).
  struct Header {
    int64_t pixelWidth = 0, pixelHeight = 0;
    UIImageOrientation orientation = UIImageOrientationUp;
    int64_t pixels() const { return pixelWidth * pixelHeight; }
    // The size at scale 1, turned as the orientation asks (UIImage::size).
    CGSize size() const;
  };
  static std::optional<Header> headerOfData(std::string_view data);
  // How many times pixels were decoded from data in this process.
  static uint64_t decodesForTesting();
  // The scale is 2 or 3 when the file's name ends in "@2x" or "@3x" before its extension.
  // Read through the door for files a page names (NamedFile.h): null for a FIFO, a
  // device, a link or a file over kMaxFileBytes, without blocking on any of them.
  static rt::Ref<UIImage> imageWithContentsOfFile(const std::string& path);
  // imageWithCGImage:scale:orientation: — the pixels as they are stored. Null when the
  // buffer does not match the size.
  static rt::Ref<UIImage> imageWithBitmap(vor::RGBABitmap pixels, double scale = 1,
                                          UIImageOrientation orientation = UIImageOrientationUp,
                                          bool hasAlpha = true);
  // The same pixels (shared, not copied) with another scale and orientation, and the
  // alpha channel's presence given or kept.
  static rt::Ref<UIImage> imageWithImage(const UIImage& image, double scale, UIImageOrientation orientation,
                                         std::optional<bool> hasAlpha = std::nullopt);

  // Images in the resource directory: "name" or "Some.bundle/name", with or without an
  // extension (".png" when none is given); "name@3x", then "name@2x", then "name" is
  // tried, and the suffix gives the scale. Names that are absolute or climb out of the
  // directory ("..") find nothing. Null when nothing is found or decodes.
  static rt::Ref<UIImage> imageNamed(std::string_view name);
  // `name`, else `fallbackName` (a resource bundle image with a bare-name fallback).
  static rt::Ref<UIImage> imageNamed(std::string_view name, std::string_view fallbackName);
  // Where imageNamed looks; empty (the default) finds nothing. Process-wide.
  static void setResourceDirectory(std::string directory);
  static std::string resourceDirectory();

  // Points, oriented: width and height are swapped for the Left and Right orientations.
  CGSize size() const;
  double scale() const noexcept { return scale_; }
  UIImageOrientation imageOrientation() const noexcept { return orientation_; }
  // Whether the image has an alpha channel (decoded PNG/GIF/WebP with alpha, or made from
  // pixels as such); JPEG output drops it, PNG output keeps it.
  bool hasAlpha() const noexcept { return hasAlpha_; }
  bool empty() const noexcept { return pixels_ ? pixels_->empty() : !undecoded_; }

  // The stored pixels, before orientation (the platform's CGImage).
  const vor::RGBABitmap& bitmap() const;
  int pixelWidth() const noexcept;
  int pixelHeight() const noexcept;
  // Whether the pixels of an image made by imageWithDataDecodingOnUse were decoded.
  bool isDecodedForTesting() const;
  // The pixels as displayed (orientation applied).
  vor::RGBABitmap orientedBitmap() const;

  // The image drawn upright: orientation Up, same scale and displayed size.
  rt::Ref<UIImage> normalizedImage() const;
  // Redrawn upright at `pointSize` (stretched to fill it) with `scale` (0: this image's
  // scale): round(points × scale) pixels each way, at least 1. Null for an empty image.
  rt::Ref<UIImage> imageScaledToSize(CGSize pointSize, double scale = 0) const;
  // The part of the upright image inside `pixelRect` (pixels of the displayed image),
  // widened to whole pixels and clamped to the image; same scale. Null when nothing of
  // the image is inside.
  rt::Ref<UIImage> imageCroppedToRect(CGRect pixelRect) const;
  // The upright image turned clockwise by `quarterTurns` × 90° (negative: counter-
  // clockwise); the result is Up.
  rt::Ref<UIImage> imageRotatedByQuarterTurns(int quarterTurns) const;

  // Draws the upright image into the current graphics context (UIGraphics.h), stretched
  // to `rect` in points; nothing without a current context. Same-thread as the context.
  void drawInRect(CGRect rect) const;
  // At its size in points.
  void drawAtPoint(CGPoint point) const;

 private:
  // The pixels: decoded now when they were not yet (imageWithDataDecodingOnUse); null
  // when there are none.
  const vor::RGBABitmap* pixels() const;

  std::shared_ptr<const vor::RGBABitmap> pixels_;
  // Encoded data whose pixels come on first use, shared by the images made with
  // imageWithImage from it (pixels_ is null then).
  struct Undecoded;
  std::shared_ptr<Undecoded> undecoded_;
  double scale_ = 1;
  UIImageOrientation orientation_ = UIImageOrientationUp;
  bool hasAlpha_ = false;
};

// JPEG of the upright image; `quality` 0–1 (clamped). Alpha is dropped by compositing
// over black. nullopt for a null or empty image.
std::optional<std::vector<uint8_t>> UIImageJPEGRepresentation(const UIImage* image, double quality);
// PNG of the upright image, with alpha when the image has it.
std::optional<std::vector<uint8_t>> UIImagePNGRepresentation(const UIImage* image);
