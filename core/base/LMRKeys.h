// The core's key constants (option and JSON keys shared with the plugins) and the names
// of the notifications the core posts. A key's text is the word after the prefix, except
// the page event names, whose texts are fixed by the pages (the window plugin finds its
// handler "handleWebviewEvent_<text>:" from them).
//
// The page-path root names ("_www", "_doc", "_documents", "_downloads") carry no "/":
// "_doc" is a prefix of "_documents", so compare whole path components, never prefixes.
#pragma once

#define LMR_KEY(word) inline constexpr const char g_lmr_string_##word[] = #word;
#define LMR_KEY_TEXT(word, text) inline constexpr const char g_lmr_string_##word[] = text;

// Page-path roots.
LMR_KEY(_www)
LMR_KEY(_doc)
LMR_KEY(_documents)
LMR_KEY(_downloads)

// Layout, style and option keys.
LMR_KEY(id)
LMR_KEY(uuid)
LMR_KEY(name)
LMR_KEY(extras)
LMR_KEY(target)
LMR_KEY(none)
LMR_KEY(url)
LMR_KEY(src)
LMR_KEY(width)
LMR_KEY(height)
LMR_KEY(type)
LMR_KEY(top)
LMR_KEY(bottom)
LMR_KEY(center)
LMR_KEY(left)
LMR_KEY(right)
LMR_KEY(margin)
LMR_KEY(opacity)
LMR_KEY(background)
LMR_KEY(position)
LMR_KEY(static)
LMR_KEY(dock)
LMR_KEY(back)
LMR_KEY(backbutton)
LMR_KEY(message)
LMR_KEY(title)
LMR_KEY(popover)
LMR_KEY(icon)
LMR_KEY(style)
LMR_KEY(styles)
LMR_KEY(duration)
LMR_KEY(long)
LMR_KEY(align)
LMR_KEY(index)
LMR_KEY(dark)
LMR_KEY(light)
LMR_KEY(baseURL)
LMR_KEY(cancel)
LMR_KEY(tag)
LMR_KEY(color)
LMR_KEY(text)
LMR_KEY(fontSrc)
LMR_KEY(family)
LMR_KEY(slide_in_right)
LMR_KEY(slide_out_right)
LMR_KEY(animation)
LMR_KEY(filter)
LMR_KEY(video)
LMR_KEY(png)
LMR_KEY(jpg)
LMR_KEY(filename)
LMR_KEY(orientation)
LMR_KEY(bps)
LMR_KEY(stream)
LMR_KEY(appid)
LMR_KEY(appkey)
LMR_KEY(delay)
LMR_KEY(system)
LMR_KEY(empty)

// Permission states.
LMR_KEY(authorized)
LMR_KEY(denied)
LMR_KEY(notDetermined)

// Native XMLHttpRequest.
LMR_KEY(readyState)
LMR_KEY(status)
LMR_KEY(header)
LMR_KEY(statusText)
LMR_KEY(totalSize)
LMR_KEY(responseText)
LMR_KEY(revSize)
LMR_KEY(error)

// Positions.
LMR_KEY(timestamp)
LMR_KEY(velocity)
LMR_KEY(altitudeAccuracy)
LMR_KEY(accuracy)
LMR_KEY(heading)
LMR_KEY(altitude)
LMR_KEY(latitude)
LMR_KEY(longitude)

// Push.
LMR_KEY(receive)
LMR_KEY(click)
LMR_KEY(token)
LMR_KEY(aps)
LMR_KEY(alert)
LMR_KEY(body)
LMR_KEY(content)
LMR_KEY(payload)
LMR_KEY(yonpush_version)
LMR_KEY(yonpush_data)
LMR_KEY(adpushaction)
LMR_KEY(yonad_pushAlert_enable)

// Page event names of web views (texts fixed by the pages).
LMR_KEY(close)
LMR_KEY(loaded)
LMR_KEY(titleUpdate)
LMR_KEY(loading)
LMR_KEY(failed)
LMR_KEY(show)
LMR_KEY(hide)
LMR_KEY(popGesture)
LMR_KEY(maskClick)
LMR_KEY(recovery)
LMR_KEY(slideBounce)
LMR_KEY(selectchanged)
LMR_KEY(rendered)
LMR_KEY(resize)
LMR_KEY(rendering)
LMR_KEY_TEXT(progresschange, "progressChanged")
LMR_KEY(pullToRefresh)
LMR_KEY_TEXT(searchInputChanged, "titleNViewSearchInputChanged")
LMR_KEY_TEXT(searchInputConfirmed, "titleNViewSearchInputConfirmed")
LMR_KEY_TEXT(searchInputClicked, "titleNViewSearchInputClicked")
LMR_KEY_TEXT(searchInputFocusChanged, "titleNViewSearchInputFocusChanged")

#undef LMR_KEY
#undef LMR_KEY_TEXT

// Notifications posted by the core on the default notification center. The object of
// the frame notifications is the frame (`LMRCoreAppFrame`).
#define LMR_NOTE(name) inline constexpr const char name[] = #name;

// System events 6 to 9 (`LMRCore handleSysEvent:withObject:`); the object of the event
// travels in the user info under "object".
LMR_NOTE(LMRCoreAppDidRevLocalNotificationKey)
LMR_NOTE(LMRCoreAppDidRevApnsKey)
LMR_NOTE(LMRCoreRevDeviceToken)
LMR_NOTE(LMRCoreRegRemoteNotificationsError)
LMR_NOTE(LMRCoreAppDidClickADNotificationKey)

// Frames and web view groups.
LMR_NOTE(LMRCoreAppFrameWillLoadNotificationKey)
LMR_NOTE(LMRCoreAppFrameDidLoadNotificationKey)
LMR_NOTE(LMRCoreAppFrameLoadFailedNotificationKey)
LMR_NOTE(LMRCoreAppFrameTitleUpdaedNotificationKey)
LMR_NOTE(LMRCoreAppFrameProgressChangeNotificationKey)
LMR_NOTE(LMRCoreAppFrameDidCloseNotificationKey)
LMR_NOTE(LMRCoreAppFrameShowNotificationKey)
LMR_NOTE(LMRCoreAppFrameHideNotificationKey)
LMR_NOTE(LMRCoreAppFramePopGestureStartNotificationKey)
LMR_NOTE(LMRCoreAppFramePopGestureMoveNotificationKey)
LMR_NOTE(LMRCoreAppFramePopGestureEndNotificationKey)
LMR_NOTE(LMRCoreAppFrameMaskClickNotificationKey)
LMR_NOTE(LMRCoreAppFrameRecoveryEventName)
LMR_NOTE(LMRCoreAppFrameSlideBounceNotificationKey)
LMR_NOTE(H5CoreWebviewGroupSelectchanged)
LMR_NOTE(LMRCoreAppFrameRenderedNotificationKey)
LMR_NOTE(LMRCoreAppFrameRenderingNotificationKey)
LMR_NOTE(LMRCoreAppFrameResizeNotificationKey)
LMR_NOTE(LMRCoreAppFrameRefreshTableHeaderEndNotificationKey)
LMR_NOTE(LMRCoreAppFrameTitleNViewSearchInputChangedNotificationKey)
LMR_NOTE(LMRCoreAppFrameTitleNViewSearchInputConfirmedNotificationKey)
LMR_NOTE(LMRCoreAppFrameTitleNViewSearchInputClickedNotificationKey)
LMR_NOTE(LMRCoreAppFrameTitleNViewSearchInputFocusChangedNotificationKey)
LMR_NOTE(LMRCoreAppFrameOverrideUrlLoadingNotificationKey)

#undef LMR_NOTE
