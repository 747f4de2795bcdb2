// A drawing context over cairo, standing in for the platform's graphics context, and the
// few context calls that view drawing and image contexts use. Coordinates are points;
// the context's transform maps them to device pixels (`scale` pixels per point at the
// start).
//
// Colours are kept per context the platform's way (a fill colour and a stroke colour,
// saved and restored with the graphics state); the default fill and stroke are black and
// the default line width is 1 (set on the cairo context when the context is made).
//
// Threads: a context belongs to the thread that draws with it. The cairo helpers at the
// end may be called from any thread.
#pragma once

#include <cairo.h>

#include <vector>

#include "platform/ui/RGBABitmap.h"
#include "platform/ui/UIColor.h"
#include "runtime/Geometry.h"

class CGContext {
 public:
  // Draws through `cr`, which the caller keeps alive for as long as the context.
  CGContext(cairo_t* cr, double scale);
  CGContext(const CGContext&) = delete;
  CGContext& operator=(const CGContext&) = delete;

  // For drawing the context calls below do not cover.
  cairo_t* cairo() const noexcept { return cr_; }
  double scale() const noexcept { return scale_; }

 private:
  friend void CGContextSaveGState(CGContext*);
  friend void CGContextRestoreGState(CGContext*);
  friend void CGContextSetFillColorWithColor(CGContext*, const UIColor*);
  friend void CGContextSetStrokeColorWithColor(CGContext*, const UIColor*);
  friend void CGContextFillRect(CGContext*, CGRect);
  friend void CGContextStrokeRect(CGContext*, CGRect);

  struct State {
    UIColor::Components fill{0, 0, 0, 1};
    UIColor::Components stroke{0, 0, 0, 1};
  };
  cairo_t* cr_;
  double scale_;
  State state_;
  std::vector<State> saved_;
};

using CGContextRef = CGContext*;

// Every call does nothing for a null context. A restore without a save does nothing.
void CGContextSaveGState(CGContextRef c);
void CGContextRestoreGState(CGContextRef c);
// A null colour is clear.
void CGContextSetFillColorWithColor(CGContextRef c, const UIColor* color);
void CGContextSetStrokeColorWithColor(CGContextRef c, const UIColor* color);
void CGContextSetLineWidth(CGContextRef c, double width);
void CGContextFillRect(CGContextRef c, CGRect rect);
// The line is centred on the rectangle's edges.
void CGContextStrokeRect(CGContextRef c, CGRect rect);
// Makes the rectangle fully transparent.
void CGContextClearRect(CGContextRef c, CGRect rect);
void CGContextClipToRect(CGContextRef c, CGRect rect);
void CGContextTranslateCTM(CGContextRef c, double tx, double ty);
void CGContextScaleCTM(CGContextRef c, double sx, double sy);
// Radians, turning +x towards +y.
void CGContextRotateCTM(CGContextRef c, double angle);
// A transform that cannot be inverted is ignored (cairo cannot draw through it).
void CGContextConcatCTM(CGContextRef c, CGAffineTransform t);

namespace vor {

// The platform's affine transform as a cairo matrix.
cairo_matrix_t toCairo(const CGAffineTransform& t);
// Whether cairo can draw through `t` (finite and invertible).
bool isDrawable(const CGAffineTransform& t);

// Conversions between RGBABitmap (not premultiplied) and cairo ARGB32 image surfaces
// (premultiplied). The surface returned is owned by the caller (cairo_surface_destroy);
// null for an empty bitmap or one whose pixel buffer does not match its size.
cairo_surface_t* surfaceFromBitmap(const RGBABitmap& bitmap);
RGBABitmap bitmapFromSurface(cairo_surface_t* surface);

// Adds a rectangle with rounded corners to the current path; the radius is clamped to
// half the shorter side.
void roundedRectPath(cairo_t* cr, CGRect rect, double radius);

}  // namespace vor
