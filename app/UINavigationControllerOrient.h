// The `Orient` rules of every navigation controller of the application (installed
// when the program is loaded; a navigation controller subclass that answers for itself
// keeps its own answers):
// - `shouldAutorotate`: no while the core's screen lock is on;
// - `supportedInterfaceOrientations`: those of the root view controller when it is the
//   top controller, else portrait only.
#pragma once

#include "platform/ui/UINavigationController.h"

bool UINavigationController_Orient_shouldAutorotate(const UINavigationController& nav);
UIInterfaceOrientationMask UINavigationController_Orient_supportedInterfaceOrientations(const UINavigationController& nav);
