// The contract of the optional recorder module: a class named "KXRecord" adopting this
// protocol, looked up by name at each record call (the audio plugin), and asked for the
// record permission by the navigator.
//
// Instance methods (all required):
//   getAuthorizationStatus           -> NSString: g_lmr_string_authorized, _denied or
//                                       _notDetermined (LMRKeys.h)
//   createWithUrl:settings:error:    (NSString file URL, NSDictionary, Ref<NSError>*)
//                                    -> BOOL; prepares a recorder writing that file
//   requestPermission:               (block taking one BOOL: granted)
//   start -> BOOL, prepareToStart -> BOOL, pause, stop (the file is complete when it
//   returns), isRecording -> BOOL
// Instance method (optional; a module without it is stopped with `stop`):
//   stopWithCompletion:              (block taking one BOOL: whole) stops at once, without
//                                    waiting for the file; the block runs once the file
//                                    is complete, on any thread, with false when part of
//                                    the recording could not be written (a full disk)
// Class methods (optional):
//   setCategory:withError:           (long category, Ref<NSError>*) -> BOOL; category 1
//                                    is play-and-record
//   setCategory:withOptions:withError: (long, unsigned long options, Ref<NSError>*)
//   authorizationStatusForRecord     -> NSString, as getAuthorizationStatus
//
// The settings use the platform's keys (AVSampleRateKey, AVNumberOfChannelsKey,
// AVFormatIDKey, ...), whose texts are their own names.
#pragma once

#include "runtime/Protocol.h"

RT_DECLARE_PROTOCOL(QXYonRecordProtocol)

inline constexpr char AVSampleRateKey[] = "AVSampleRateKey";
inline constexpr char AVNumberOfChannelsKey[] = "AVNumberOfChannelsKey";
inline constexpr char AVFormatIDKey[] = "AVFormatIDKey";
inline constexpr char AVEncoderAudioQualityKey[] = "AVEncoderAudioQualityKey";
inline constexpr char AVLinearPCMIsBigEndianKey[] = "AVLinearPCMIsBigEndianKey";
inline constexpr char AVLinearPCMIsFloatKey[] = "AVLinearPCMIsFloatKey";
inline constexpr char AVLinearPCMBitDepthKey[] = "AVLinearPCMBitDepthKey";
