#include "platform/media/CGraphVideoWindow.h"

#include "platform/media/CFilterGraph.h"

// Querying this object gives the same answer as querying the graph itself.
STDMETHODIMP CGraphVideoWindow::QueryInterface(REFIID riid, void** ppv) { return graph_->QueryInterface(riid, ppv); }

STDMETHODIMP_(ULONG) CGraphVideoWindow::AddRef() { return graph_->AddRef(); }

STDMETHODIMP_(ULONG) CGraphVideoWindow::Release() { return graph_->Release(); }

template <class Call>
HRESULT CGraphVideoWindow::Forward(Call call) {
  const ComRef<IVideoWindow> window = graph_->FindVideoWindow();
  if (!window) return E_NOINTERFACE;
  return call(window.Get());
}

STDMETHODIMP CGraphVideoWindow::put_Caption(BSTR caption) {
  return Forward([&](IVideoWindow* w) { return w->put_Caption(caption); });
}

STDMETHODIMP CGraphVideoWindow::get_Caption(BSTR* caption) {
  return Forward([&](IVideoWindow* w) { return w->get_Caption(caption); });
}

STDMETHODIMP CGraphVideoWindow::put_Visible(LONG visible) {
  return Forward([&](IVideoWindow* w) { return w->put_Visible(visible); });
}

STDMETHODIMP CGraphVideoWindow::get_Visible(LONG* visible) {
  return Forward([&](IVideoWindow* w) { return w->get_Visible(visible); });
}

STDMETHODIMP CGraphVideoWindow::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  return Forward([&](IVideoWindow* w) { return w->SetWindowPosition(left, top, width, height); });
}

STDMETHODIMP CGraphVideoWindow::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  return Forward([&](IVideoWindow* w) { return w->GetWindowPosition(left, top, width, height); });
}
