// The simulated user's answers to dialogs as page-channel world events, kind "dialog".
// Each line acts on the dialog shown last that is still shown (UISimulatedUser.h):
//
//   {"world":"dialog","tap":1}                  tap button 1 (0-based, in the order the
//                                               dialog lists them)
//   {"world":"dialog","text":"Ann","tap":0}     type into the text field, then tap
//                                               ("text" alone only types)
//   {"world":"dialog","cancel":true}            the cancel button (a picker's cancel)
//   {"world":"dialog","date":"2024/03/05 14:07:09"}  pick that moment (or "2024/03/05")
//   {"world":"dialog","time":"09:30"}           pick that time of day ("HH:mm[:ss]")
//   {"world":"dialog","pick":[1,2]}             turn a wheel picker's column 1 to row 2
//                                               (the multi-column picker: "tap" 0 is
//                                               "Cancel", 1 "OK")
//   {"world":"dialog","backdrop":true}          tap the dimmed backdrop around a sheet
//                                               (the multi-column picker cancels)
//
// A dialog line sent before its dialog is shown waits for one (the channel's wait).
// The user's other hands on this plugin's overlays, each also waiting for what it drives:
//   {"world":"menu","choose":1}                 choose item 1 of the title-bar menu
//   {"world":"menu","click":true}               tap the menu button
//   {"world":"menu","dismiss":true}             tap beside the menu
//   {"world":"preview","longPress":0}           long press image 0 of the image preview
//   {"world":"preview","close":true}            leave the image preview
//   {"world":"waiting","dismiss":true}          the user dismisses the waiting view
//
// A line that cannot be carried out is refused with why ("no dialog is shown", "the
// alert has no button 5 (it has 2)", "the alert shown last was answered already"), and
// nothing changes.
//
// Threads: the handler runs on the main thread (the channel's world-event contract).
#pragma once

#include <optional>
#include <string>

#include "runtime/Json.h"

namespace vor {

// The handler of the "dialog" world event; registered with the page channel when the
// program loads this plugin. Nothing on success, else why not.
std::optional<std::string> handleDialogWorldEvent(const Json& line);

}  // namespace vor
