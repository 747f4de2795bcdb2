// The document picker, headless: it records what it offers (document types, mode,
// multiple selection) and the simulated user (UISimulatedUser.h, kind
// "documentPicker") picks documents or cancels. It counts as shown from when its
// presenter asks it onto the screen (`presentationAsked`), even while the presentation
// waits for the window's running transitions, so an answer right after the ask reaches
// it. The picker then leaves the screen by
// itself, as the platform's does, and tells its delegate on the main queue:
// `documentPickerDidPickDocumentsAtURLs` with the list, or
// `documentPickerDidPickDocumentAtURL` with nothing when the pick gave no list, or
// `documentPickerWasCancelled`. Only the first answer counts. The delegate is held
// weakly (through its owner, a runtime object).
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/UIViewController.h"

class UIDocumentPickerViewController;

class UIDocumentPickerDelegate {
 public:
  virtual ~UIDocumentPickerDelegate() = default;
  virtual void documentPickerDidPickDocumentsAtURLs(UIDocumentPickerViewController* picker,
                                                    const std::vector<std::string>& urls) = 0;
  virtual void documentPickerDidPickDocumentAtURL(UIDocumentPickerViewController* picker,
                                                  const std::optional<std::string>& url) = 0;
  virtual void documentPickerWasCancelled(UIDocumentPickerViewController* picker) = 0;
};

enum UIDocumentPickerMode : int { UIDocumentPickerModeImport = 0, UIDocumentPickerModeOpen = 1 };

class UIDocumentPickerViewController : public UIViewController, public vor::SimulatedDialog {
  RT_DECLARE(UIDocumentPickerViewController)

 public:
  UIDocumentPickerViewController() = default;
  // "initWithDocumentTypes:inMode:".
  UIDocumentPickerViewController(std::vector<std::string> documentTypes, UIDocumentPickerMode mode);
  ~UIDocumentPickerViewController() override;

  const std::vector<std::string>& documentTypes() const { return types_; }
  UIDocumentPickerMode documentPickerMode() const { return mode_; }
  bool allowsMultipleSelection() const { return multiple_; }
  void setAllowsMultipleSelection(bool multiple) { multiple_ = multiple; }
  void setDelegate(UIDocumentPickerDelegate* delegate, rt::Object* owner);

  // Call right after asking the presentation.
  void presentationAsked();
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The user picks these document URLs (nothing: the platform's empty answer). More
  // than one without multiple selection is refused.
  vor::Result<void> simulatePickDocuments(const std::optional<std::vector<std::string>>& urls);

  // vor::SimulatedDialog
  std::string simulatedKind() const override { return "documentPicker"; }
  std::vector<std::string> simulatedButtonTitles() const override { return {}; }
  vor::Result<void> simulateTap(int64_t index) override;
  vor::Result<void> simulateCancel() override;
  bool simulatedAnswered() const override { return answered_; }

 private:
  vor::Result<void> answer(std::function<void(UIDocumentPickerDelegate*)> tell);

  std::vector<std::string> types_;
  UIDocumentPickerMode mode_ = UIDocumentPickerModeImport;
  bool multiple_ = false;
  bool answered_ = false;
  UIDocumentPickerDelegate* delegate_ = nullptr;
  rt::WeakRef<rt::Object> delegateOwner_;
};
