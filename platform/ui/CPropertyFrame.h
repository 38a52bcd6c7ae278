// A property frame over one object: creates the pages the object lists
// through ISpecifyPropertyPages, is each page's site, shows one page at a time
// and carries the frame's OK, Cancel and Apply, Apply enabled from the moment
// a page reports itself dirty until an apply leaves every page clean. Called
// on one thread at a time, the front end's (which serialises its users); no
// lock of its own. The pages run on that thread.
#pragma once

#include <string>
#include <vector>

#include "platform/media/PageInterfaces.h"

class CPropertyFrameSite;

class CPropertyFrame {
 public:
  struct PageInfo {
    CLSID clsid;
    std::string title;
    SIZE size;  // pixels
  };

  CPropertyFrame() = default;
  ~CPropertyFrame();  // closes
  CPropertyFrame(const CPropertyFrame&) = delete;
  CPropertyFrame& operator=(const CPropertyFrame&) = delete;

  // Creates every page the object lists, gives each its site and the object,
  // and activates the first. The first failure is returned and nothing stays open.
  HRESULT Open(IUnknown* object, const std::string& caption);

  const std::string& Caption() const { return caption_; }
  const std::vector<PageInfo>& Pages() const { return info_; }
  size_t ActivePage() const { return active_; }
  // The active page's dialog; null when closed.
  HWND ActiveDialog() const;
  // Deactivates the active page and activates another.
  HRESULT SelectPage(size_t index);
  // Deactivates the active page and activates it again on a fresh dialog,
  // which shows the page's values and none of the old dialog's typing.
  HRESULT ShowActivePageAgain();

  bool ApplyEnabled() const { return applyEnabled_; }
  // Applies every dirty page; the first failure is returned, and Apply stays
  // enabled while a page is still dirty.
  HRESULT Apply();
  // Apply, and close when it succeeded.
  HRESULT Ok();
  void Cancel() { Close(); }
  bool IsOpen() const { return !pages_.empty(); }

  // From a page's site.
  void OnPageStatus(DWORD flags);

 private:
  void Close();
  RECT PageRect(size_t index) const;
  // Deactivates the page shown, then activates this one.
  HRESULT ShowPage(size_t index);

  std::string caption_;
  HWND host_ = nullptr;  // the frame's window, parent of the active page's dialog
  std::vector<IPropertyPage*> pages_;  // held
  std::vector<CPropertyFrameSite*> sites_;  // held
  std::vector<PageInfo> info_;
  size_t active_ = 0;
  bool activeShown_ = false;
  bool applyEnabled_ = false;
};
