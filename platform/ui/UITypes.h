// Enumerations shared by the application, device, window and controllers, with the
// platform's numeric values (pages and settings exchange them as numbers).
#pragma once

#include <cstdint>

// The two landscape values run opposite to UIDeviceOrientation: 3 is LandscapeRight here but
// LandscapeLeft there. A number carried from one enum to the other therefore swaps the side, while
// 1 and 2 mean the same in both.
enum UIInterfaceOrientation : int64_t {
  UIInterfaceOrientationUnknown = 0,
  UIInterfaceOrientationPortrait = 1,
  UIInterfaceOrientationPortraitUpsideDown = 2,
  UIInterfaceOrientationLandscapeLeft = 4,
  UIInterfaceOrientationLandscapeRight = 3,
};

// Masks combine with `|`, so they are plain integers rather than an enum.
using UIInterfaceOrientationMask = uint64_t;
// Each single-orientation mask is 1 shifted by the matching UIInterfaceOrientation value, so `1 <<
// orientation` can be tested against a mask. LandscapeLeft is 4, hence bit 4, or 16.
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskPortrait = 1 << 1;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskPortraitUpsideDown = 1 << 2;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskLandscapeRight = 1 << 3;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskLandscapeLeft = 1 << 4;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskLandscape =
    UIInterfaceOrientationMaskLandscapeLeft | UIInterfaceOrientationMaskLandscapeRight;
// Portrait 2, LandscapeRight 8 and LandscapeLeft 16 give 26; adding PortraitUpsideDown, 4, makes
// the full mask 30.
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskAllButUpsideDown =
    UIInterfaceOrientationMaskPortrait | UIInterfaceOrientationMaskLandscape;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskAll =
    UIInterfaceOrientationMaskAllButUpsideDown | UIInterfaceOrientationMaskPortraitUpsideDown;

// Unknown is neither portrait nor landscape, so a false answer here does not imply landscape.
inline bool UIInterfaceOrientationIsPortrait(UIInterfaceOrientation o) {
  return o == UIInterfaceOrientationPortrait || o == UIInterfaceOrientationPortraitUpsideDown;
}
inline bool UIInterfaceOrientationIsLandscape(UIInterfaceOrientation o) {
  return o == UIInterfaceOrientationLandscapeLeft || o == UIInterfaceOrientationLandscapeRight;
}

// FaceUp and FaceDown have no interface orientation, so only 1 to 4 can be mapped to one.
enum UIDeviceOrientation : int64_t {
  UIDeviceOrientationUnknown = 0,
  UIDeviceOrientationPortrait = 1,
  UIDeviceOrientationPortraitUpsideDown = 2,
  UIDeviceOrientationLandscapeLeft = 3,
  UIDeviceOrientationLandscapeRight = 4,
  UIDeviceOrientationFaceUp = 5,
  UIDeviceOrientationFaceDown = 6,
};

enum UIStatusBarStyle : int64_t {
  // The values skip 2, so they do not form a dense index.
  UIStatusBarStyleDefault = 0,
  UIStatusBarStyleLightContent = 1,
  UIStatusBarStyleDarkContent = 3,
};

enum UIStatusBarAnimation : int64_t {
  UIStatusBarAnimationNone = 0,
  UIStatusBarAnimationFade = 1,
  UIStatusBarAnimationSlide = 2,
};

enum UIUserInterfaceIdiom : int64_t {
  // Unspecified is -1 because 0 is Phone; a zeroed value reads as a phone.
  UIUserInterfaceIdiomUnspecified = -1,
  UIUserInterfaceIdiomPhone = 0,
  UIUserInterfaceIdiomPad = 1,
};

enum UIUserInterfaceStyle : int64_t {
  UIUserInterfaceStyleUnspecified = 0,
  UIUserInterfaceStyleLight = 1,
  UIUserInterfaceStyleDark = 2,
};
