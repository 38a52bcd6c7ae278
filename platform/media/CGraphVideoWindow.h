// The filter graph's IVideoWindow: forwards each call to the first filter of
// the graph that exposes the interface. Lives inside the graph and shares its
// reference count; called on application threads.
#pragma once

#include "platform/media/GraphInterfaces.h"

class CFilterGraph;

class CGraphVideoWindow final : public IVideoWindow {
 public:
  explicit CGraphVideoWindow(CFilterGraph* graph) : graph_(graph) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP put_Caption(BSTR caption) override;
  STDMETHODIMP get_Caption(BSTR* caption) override;
  STDMETHODIMP put_Visible(LONG visible) override;
  STDMETHODIMP get_Visible(LONG* visible) override;
  STDMETHODIMP SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
  STDMETHODIMP GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;

 private:
  template <class Call>
  [[nodiscard]] HRESULT Forward(Call call);

  CFilterGraph* graph_;
};
