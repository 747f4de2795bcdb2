// The file plugin: a small file-system model over four folders of the sandbox, and the
// files and folders in them as entries.
//
//   no. name                 root                           read  write
//   1   "PRIVATE_WWW"        the application's www folder   yes   no
//   2   "PRIVATE_DOCUMENTS"  its private documents ("_doc") yes   below the root
//   3   "PUBLIC_DOCUMENTS"   the runtime's documents        yes   below the root
//   4   "PUBLIC_DOWNLOADS"   the runtime's downloads        yes   below the root
//
// Pages name files by sandbox paths (an entry's "fullPath"); only
// `resolveLocalFileSystemURL:` and the two conversions take page paths and URLs.
//
// Confinement: every path is standardised and must be absolute. The read gate (reads,
// look-ups, listings, metadata) and the write gate are KWPathUtil's: whole components
// of canonical paths, so no link leads out; a root itself is never writable. Reads are
// gated like writes, before anything is looked up, so a page learns nothing about what
// exists outside its roots (code 4). Inside the sandbox a link on the way to an item is
// never followed (FilePlace.h): such a path is refused (4 to read, 6 to change).
//
// Answers: status 1 with the entry, text, number or array; status 2 with the error
// object {code, message} of the table below (`getErrorMeassge`). Entry:
// {"isFile", "isDirectory", "fullPath" (a folder's ends in "/"), "remoteURL" (its page
// path, or ""), "name"}.
//
// Numbers: byte ranges, positions and sizes that are negative answer 8; a write or
// truncation that would make a file longer than 2^31 - 1 bytes (past what the 32-bit
// answer can hold) answers 10 and changes nothing; so does a write, truncation or
// copy that would take the sandbox past its disk budget (SandboxBudget.h: every write
// goes through the sandbox's door; a folder copy it stops is removed whole).
//
// Bulk work runs in a bounded queue of its kind (vor::BoundedQueue), at most
// kMaxQueuedJobs of a kind running or waiting: a file's digest (`getFileInfo:`), a media
// file's reading (`getAudioInfo:`, `getVideoInfo:`), a folder's measure (`getMetadata:`)
// and the reads (`readAsText:`, `readAsDataURL:`, `readAsBase64:`, one at a time, in the
// order asked) and an image file's reading (`getImageInfo:`); the others run as many at
// a time as there are processors. A call past that is answered 10 at once, with the queue's reason
// ("Execution error: too many file digests at once: 16 are running or waiting, ..."),
// and a burst of one kind holds no other.
//
// Threads: page actions run on the main thread and answer there; the bulk work above
// checks on the main thread, then runs in its queue and answers on the main thread (the
// reads answer from their queue). The two synchronous
// conversions run on the page thread and read no plugin state. The roots are written
// only on the main thread (creation and `onAppUpgradesNoClose`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/KXPlugin.h"
#include "core/net/LMRImageLoader.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/UIDocumentPickerViewController.h"
#include "platform/ui/UIImage.h"
#include "runtime/Json.h"

class KXFile : public KXPlugin, public H5CoreImageLoaderDelegate, public UIDocumentPickerDelegate {
  RT_DECLARE(KXFile)

  KXFile() = default;

  void initWithWebView(LMRHostFrame* frame, LMRHostApp* context) override;
  void onAppUpgradesNoClose() override;

  // --- file systems and entries -------------------------------------------------------
  // [cb, [number]]: {"name", "root": entry of the root}; 8 for a number outside 1-4. A
  // value that is not a number counts as 1.
  void requestFileSystem(KXMethod* method);
  // [cb, [page path, file URL or sandbox path]]: the entry with "type", "fsName" and
  // "fsRoot"; 5 for an empty or unusable text, 4 outside the roots, 1 when missing.
  // Percent escapes are decoded once (file URLs and plain paths alike).
  void resolveLocalFileSystemURL(KXMethod* method);
  // Synchronous. [page path]: the sandbox path (a JSON string) or null; "" without
  // arguments.
  rt::Ref<rt::Object> convertLocalFileSystemURL(KXMethod* method);
  // Synchronous. [sandbox path]: the page path or null; "" without arguments.
  rt::Ref<rt::Object> convertAbsoluteFileSystem(KXMethod* method);
  // [cb, [path, recursive]]: {"lastModifiedDate" (ms), "size", "directoryCount",
  // "fileCount"}; 4, 1 missing, 3 unreadable.
  void getMetadata(KXMethod* method);
  // [cb, [path]]: {"size", "fullPath", "type", "name", "lastModifiedDate"} of a file;
  // 4, 1 for a folder or nothing.
  void getFileMetadata(KXMethod* method);
  // [cb, [folder, name, {"create", "exclusive"}]]: the entry; 4, 11, 1, 12, 6, 3.
  // Creating makes the missing folders on the way.
  void getFile(KXMethod* method);
  void getDirectory(KXMethod* method);
  // [cb, [path]]: the parent's entry; 4 for a root or a parent outside, 1.
  void getParent(KXMethod* method);
  // [cb, [folder]]: the entries of its items, in the system's order; 4, 1.
  void readEntries(KXMethod* method);

  // --- contents -------------------------------------------------------------------------
  // [cb, [path, encoding (unused), start, end]]: the bytes start..end (end included; the
  // whole file unless both are numbers) as UTF-8 text; 4, 8, 1, 5 not UTF-8.
  void readAsText(KXMethod* method);
  // [cb, [path, start, end]]: "data:<MIME>;base64,<bytes>"; 8 no path, 4, 5 no MIME type,
  // 1 nothing read.
  void readAsDataURL(KXMethod* method);
  void readAsBase64(KXMethod* method);
  // [cb, [path, text, position]]: the file keeps its first `position` bytes (zeros
  // added up to it when shorter), then the text's UTF-8; whatever followed `position`
  // is gone. Answers the bytes written; 11, 8, 6, 9 when the file does not exist (it is
  // never created here), 10 out of space.
  void write(KXMethod* method);
  // The same with Base64 text (strict: the standard alphabet, padded; 11 otherwise).
  void writeAsBinary(KXMethod* method);
  // [cb, [path, size, position]]: the file becomes exactly `size` bytes, those that
  // stood from `position` on (zeros after them). Answers the new length; 6, 8, 10, 1 for
  // a missing file, 9.
  void truncate(KXMethod* method);

  // --- copy, move, remove ---------------------------------------------------------------
  // [cb, [source, destination folder, new name]]: the destination's entry; 1, 4, 6, 9, 10.
  // A move onto a file or an empty folder replaces it in one step.
  void copyTo(KXMethod* method);
  void moveTo(KXMethod* method);
  // [cb, [path]]: status 1 without payload; 6, 13 not empty, 1, 3, 8.
  void remove(KXMethod* method);
  // The same with everything inside; a writable root (any letter case) is emptied and
  // stays.
  void removeRecursively(KXMethod* method);

  // --- media information (KXFileMedia.cpp) ---------------------------------------------
  // These take page paths (resolved against the calling frame, confined to the readable
  // roots; a link inside the sandbox is never followed) and answer with the platform's
  // error objects {code, message} rather than the table below.
  //
  // [cb, {"filePath", "digestAlgorithm"}]: {"digest": lowercase hex, "size"}; SHA-1
  // when the algorithm is "sha1" in any case, MD5 otherwise. A path that cannot be
  // read answers the platform's no-such-file error (4); a file that cannot be
  // digested (a folder, a read error) answers 256 once.
  void getFileInfo(KXMethod* method);
  // [cb, {"filePath"}]: {"duration" (seconds, rounded up), "size", metadata format
  // identifier -> {common key -> text} (QXVideoInfoModel.h)}; with a video track also
  // "orientation" ("up", "down", "left", "right"), "width" and "height" (swapped for
  // left and right), "type" (MIME type or "unknown"), "bps" (kbit/s), "fps" and
  // "resolution" ("W*H", natural order). No media: the probe's error (FFmpeg's code).
  // The probe runs on a global queue; the answer comes on the main thread.
  void getAudioInfo(KXMethod* method);
  void getVideoInfo(KXMethod* method);
  // [cb, source, save path]: {"path" (file URL, "" when not saved), "width", "height",
  // "orientation", "type"}, read from the image's header alone, never decoded (a local
  // file is read in the image readings' bounded queue); -1 "Failed to read picture
  // information" when it is no image (with why, when it has more than
  // UIImage::kMaxPixels pixels), -1 "Failed to download image" when an http(s) source
  // cannot be loaded.
  // A save path must pass the write gate (otherwise -1 "Failed to download image",
  // nothing written); without one a download is not saved.
  void getImageInfo(KXMethod* method);

  // "imageLoaded:imagePath:type:userInfo:" and "imageloadError:userInfo:".
  void imageLoaded(const std::string& bytes, const std::optional<std::string>& imagePath, int type,
                   const vor::Json& userInfo) override;
  void imageloadError(const std::string& why, const vor::Json& userInfo) override;

  // --- document chooser (KXFileChooser.cpp) ------------------------------------------
  // [cb, {"multiple", "filename"}]: the document picker (UIDocumentPicker.h) is shown;
  // the picked documents are copied into the public downloads root and the answer is
  // status 1 {"files": [sandbox paths]} once all are stored, or error 3 (cancelled) or
  // 10 (nothing picked, or a document that could not be read or stored: then nothing
  // of that choice is kept). One answer per choice, to that choice's callback. A
  // stored copy is named by the page's "filename" (reduced to a safe base name; a
  // later choice without one reuses it) or else by the document's own name; a name
  // already taken gets "(n)" before its extension, so no copy replaces another file.
  void chooseFile(KXMethod* method);

  // The picker's delegate (main thread).
  void documentPickerDidPickDocumentsAtURLs(UIDocumentPickerViewController* picker,
                                            const std::vector<std::string>& urls) override;
  void documentPickerDidPickDocumentAtURL(UIDocumentPickerViewController* picker,
                                          const std::optional<std::string>& url) override;
  void documentPickerWasCancelled(UIDocumentPickerViewController* picker) override;

  // --- shared pieces (main thread) -------------------------------------------------------
  int getFSTypeWithAPath(const std::string& path) const;
  static int getFSTypeWithRPath(const std::string& pagePath);
  std::optional<std::string> getFSTypeRoot(int type) const;
  static std::string getFSTypeName(int type);
  static std::string getErrorMeassge(int code);
  bool allowRead(const std::string& path) const;
  bool allowWrite(const std::string& path) const;
  vor::Json getDirectoryEntry(const std::string& path, bool isDirectory) const;
  // Whether `destination` is `source` or lies below it (whole components).
  static bool canCopyMoveSrc(const std::string& source, const std::string& destination);

  std::string errorMsgWithCode(int code) override { return getErrorMeassge(code); }

  // The queues of the bulk work, each of its kind (process-wide).
  static constexpr size_t kMaxQueuedJobs = 16;
  static vor::BoundedQueue& digestQueue();
  static vor::BoundedQueue& mediaQueue();
  static vor::BoundedQueue& folderQueue();
  static vor::BoundedQueue& readQueue();
  static vor::BoundedQueue& imageQueue();

 private:
  void readRoots();
  void answerError(const std::string& callbackId, int code);
  // Refused by a full queue: 10 and the queue's reason.
  void answerRefused(const std::string& callbackId, const vor::BoundedQueue& queue);
  void answerEntry(const std::string& callbackId, vor::Json entry);
  void getCommon(KXMethod* method, bool isDir);
  void readRange(KXMethod* method, size_t pathIndex, size_t startIndex, bool asText, bool dataURL);
  void writeToFile(const std::string& callbackId, const std::string& path, const std::string& bytes,
                   int64_t position);
  void doCopyMove(KXMethod* method, bool isCopy);
  void doRemove(const std::string& path, const std::string& callbackId);

  std::optional<std::string> pagePathToSysPath(const std::string& pagePath) const;
  void callGetImageInfoCallback(const std::string& callbackId, const std::optional<UIImage::Header>& image,
                                const std::optional<std::string>& imagePath, int imageType);
  // "_downloadDocumentFileWithURLs:" for the choice `picker` belongs to.
  void downloadDocumentFileWithURLs(UIDocumentPickerViewController* picker,
                                    std::optional<std::vector<std::string>> urls);
  // The callback of the choice a picker was shown for (its picker's answer goes there).
  std::vector<std::pair<rt::WeakRef<UIDocumentPickerViewController>, std::string>> choices_;
  std::string choiceCallback(UIDocumentPickerViewController* picker);

  std::string chooseFileCBID_;
  std::string chooseFileSaveFileName_;
  std::string privateWWW_;
  std::string privateDocuments_;
  std::string publicDocuments_;
  std::string publicDownloads_;
};
