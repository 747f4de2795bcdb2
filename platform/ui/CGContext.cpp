/*
 * Draws through a cairo context and converts between plain RGBA bitmaps and cairo surfaces. Cairo
 * has a single source colour, so the fill and stroke colours are kept here and the needed one is
 * loaded just before each paint. Line width, clip and transform live in cairo's own state, which
 * is why save and restore must move both stacks together. Every transform call ends in
 * CGContextConcatCTM, where unusable matrices are dropped.
 */
#include "platform/ui/CGContext.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

void setSource(cairo_t* cr, const UIColor::Components& c) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

UIColor::Components componentsOf(const UIColor* color) {
  return color ? color->components() : UIColor::Components{};
}

void rectPath(cairo_t* cr, CGRect r) { cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height); }

}  // namespace

CGContext::CGContext(cairo_t* cr, double scale) : cr_(cr), scale_(scale) {
  cairo_set_line_width(cr_, 1);  // the platform's default; cairo's is 2
}

void CGContextSaveGState(CGContextRef c) {
  if (!c) return;
  c->saved_.push_back(c->state_);
  cairo_save(c->cr_);
}

void CGContextRestoreGState(CGContextRef c) {
  // With nothing saved here, cairo_restore would undo a save made by other users of the cairo
  // context, or put it in an error state that stops later drawing.
  if (!c || c->saved_.empty()) return;
  c->state_ = c->saved_.back();
  c->saved_.pop_back();
  cairo_restore(c->cr_);
}

void CGContextSetFillColorWithColor(CGContextRef c, const UIColor* color) {
  if (c) c->state_.fill = componentsOf(color);
}

void CGContextSetStrokeColorWithColor(CGContextRef c, const UIColor* color) {
  if (c) c->state_.stroke = componentsOf(color);
}

void CGContextSetLineWidth(CGContextRef c, double width) {
  // A negative, NaN or infinite width leaves the previous width in force.
  if (c && width >= 0 && std::isfinite(width)) cairo_set_line_width(c->cairo(), width);
}

void CGContextFillRect(CGContextRef c, CGRect rect) {
  if (!c) return;
  setSource(c->cr_, c->state_.fill);
  rectPath(c->cr_, rect);
  cairo_fill(c->cr_);
}

void CGContextStrokeRect(CGContextRef c, CGRect rect) {
  if (!c) return;
  setSource(c->cr_, c->state_.stroke);
  rectPath(c->cr_, rect);
  cairo_stroke(c->cr_);
}

void CGContextClearRect(CGContextRef c, CGRect rect) {
  if (!c) return;
  cairo_t* cr = c->cairo();
  cairo_save(cr);
  // The operator is part of cairo's saved state, so the restore below brings normal painting back.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  rectPath(cr, rect);
  cairo_fill(cr);
  cairo_restore(cr);
}

void CGContextClipToRect(CGContextRef c, CGRect rect) {
  if (!c) return;
  rectPath(c->cairo(), rect);
  // Cairo intersects the new clip with the current one, so it can only shrink until a restore.
  cairo_clip(c->cairo());
}

void CGContextTranslateCTM(CGContextRef c, double tx, double ty) {
  CGContextConcatCTM(c, {1, 0, 0, 1, tx, ty});
}

void CGContextScaleCTM(CGContextRef c, double sx, double sy) { CGContextConcatCTM(c, {sx, 0, 0, sy, 0, 0}); }

void CGContextRotateCTM(CGContextRef c, double angle) {
  // At a quarter turn this is about {0, 1, -1, 0}, which takes (1, 0) to (0, 1).
  CGContextConcatCTM(c, {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0});
}

void CGContextConcatCTM(CGContextRef c, CGAffineTransform t) {
  if (!c || !vor::isDrawable(t)) return;
  cairo_matrix_t m = vor::toCairo(t);
  // The new transform applies to coordinates before the existing ones do, so later calls work in
  // the space set up by earlier ones.
  cairo_transform(c->cairo(), &m);
}

namespace vor {

cairo_matrix_t toCairo(const CGAffineTransform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  return m;
}

bool isDrawable(const CGAffineTransform& t) {
  for (double v : {t.a, t.b, t.c, t.d, t.tx, t.ty}) {
    if (!std::isfinite(v)) return false;
  }
  const double det = t.a * t.d - t.b * t.c;
  // Finite entries can still overflow the determinant. A uniform scale of 1e-5 gives 1e-10 and
  // passes; 1e-7 gives 1e-14 and is refused.
  return std::isfinite(det) && std::abs(det) > 1e-12;
}

cairo_surface_t* surfaceFromBitmap(const RGBABitmap& b) {
  if (b.empty() || b.pixels.size() != static_cast<size_t>(b.width) * b.height * 4) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.width, b.height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    // Cairo reports failure with an error surface rather than null, and it is released like any
    // other.
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < b.height; ++y) {
    // ARGB32 is defined as a native 32-bit word, so whole words are written and byte order does
    // not matter.
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    const uint8_t* src = &b.pixels[b.offset(0, y)];
    for (int x = 0; x < b.width; ++x, src += 4) {
      const uint32_t a = src[3];
      // Opaque pixels (most pictures) need no arithmetic (the same values as below).
      if (a == 255) {
        row[x] = 0xFF000000u | uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2];
        continue;
      }
      // Adding 127 rounds to nearest: colour 200 at alpha 128 becomes 25727 / 255 = 100. The
      // result never exceeds alpha, as premultiplied pixels require.
      const auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      row[x] = a << 24 | pre(src[0]) << 16 | pre(src[1]) << 8 | pre(src[2]);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

RGBABitmap bitmapFromSurface(cairo_surface_t* s) {
  if (!s || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE) return {};
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s);
  const int h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const cairo_format_t format = cairo_image_surface_get_format(s);
  RGBABitmap out(w, h);
  // An unsupported format gives a transparent bitmap of the surface's size, not an empty one.
  if (!data || (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)) return out;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    uint8_t* dst = &out.pixels[out.offset(0, y)];
    for (int x = 0; x < w; ++x, dst += 4) {
      const uint32_t p = row[x];
      // RGB24 leaves the top byte unused, so it cannot be read as alpha.
      const uint32_t a = format == CAIRO_FORMAT_RGB24 ? 255 : p >> 24;
      // Opaque pixels need no division (the same values as below).
      if (a == 255) {
        dst[0] = static_cast<uint8_t>(p >> 16);
        dst[1] = static_cast<uint8_t>(p >> 8);
        dst[2] = static_cast<uint8_t>(p);
        dst[3] = 255;
        continue;
      }
      // Undoes the premultiplication with rounding, but not exactly: 100 at alpha 128 gives 25564
      // / 128 = 199, where 200 went in. The cap covers pixels whose colour exceeds their alpha.
      const auto un = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
      dst[0] = static_cast<uint8_t>(un(p >> 16 & 0xFF));
      dst[1] = static_cast<uint8_t>(un(p >> 8 & 0xFF));
      dst[2] = static_cast<uint8_t>(un(p & 0xFF));
      dst[3] = static_cast<uint8_t>(a);
    }
  }
  return out;
}

void roundedRectPath(cairo_t* cr, CGRect r, double radius) {
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  radius = std::clamp(radius, 0.0, std::min(w, h) / 2);
  // Phrased as a negation so that a NaN radius, which clamp passes through, also gives a plain
  // rectangle.
  if (!(radius > 0)) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  constexpr double kPi = std::numbers::pi;
  // Without this, cairo would draw a line from the current point to the first arc.
  cairo_new_sub_path(cr);
  // Cairo joins each arc to the end of the one before, which draws the straight sides; the corners
  // go clockwise on screen from the top right.
  cairo_arc(cr, x + w - radius, y + radius, radius, -kPi / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, kPi / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, kPi / 2, kPi);
  cairo_arc(cr, x + radius, y + radius, radius, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

}  // namespace vor
