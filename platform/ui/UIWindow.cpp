#include "platform/ui/UIWindow.h"

RT_DEFINE(UIWindow, UIView)

UIWindow::UIWindow() = default;
UIWindow::UIWindow(CGRect frame) : UIView(frame) {}
UIWindow::~UIWindow() = default;
