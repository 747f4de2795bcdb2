// Helpers the core adds to the platform's classes (categories on the platform).
//
// Threads: main thread only.
#pragma once

#include "platform/ui/UIApplication.h"
#include "platform/ui/UITypes.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "runtime/Ref.h"

// `+[UIViewController qx_findCurrentShowingViewController]`: the controller on screen:
// from the key window's root, the presented controller while there is one, the top of
// a navigation controller; null without a key window or root.
rt::Ref<UIViewController> qx_findCurrentShowingViewController();

// `+[UIApplication qx_getStatusBarStyle]`: the application's current status-bar style.
UIStatusBarStyle qx_getStatusBarStyle();

// The key window, or null.
rt::Ref<UIWindow> qx_getKeyWindow();
