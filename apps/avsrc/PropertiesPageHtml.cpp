/*
 * Builds the property page as one HTML string: style sheet and script inline, then the frame, the
 * dialog's controls, the buttons, the tuner panel and a hidden message box. RenderPropertiesPage
 * walks the dialog's control list, turns dialog units into pixels and writes an element for each
 * control, escaping its text on the way. The ids it writes are its contract with the script, which
 * finds the controls by them, posts the user's events and applies the state that comes back. An id
 * changed in the markup must therefore change in the script and the style sheet too.
 */
#include "apps/avsrc/PropertiesPageHtml.h"

#include <algorithm>

#include "proppage/AVSrcPropertiesDialog.h"

namespace avsrc {

namespace {

// Drawn in the browser's own sans-serif where the dialog font is missing.
constexpr const char* kStyle = R"css(
body { font: 11px "MS Sans Serif", "Microsoft Sans Serif", Tahoma, Arial, "Liberation Sans", "DejaVu Sans Condensed",
       sans-serif; background: #ece9d8;
       margin: 12px; color: #000; }
#frame { display: inline-block; vertical-align: top; background: #d4d0c8; border: 1px solid #808080;
         box-shadow: 2px 2px 0 #404040; }
#caption { background: linear-gradient(90deg, #0a246a, #a6caf0); color: #fff; font-weight: bold; padding: 3px 6px; }
#tabs { padding: 6px 6px 0 6px; }
.tab { display: inline-block; border: 1px solid #808080; border-bottom: none; padding: 2px 10px; background: #d4d0c8;
       position: relative; top: 1px; }
#sheet { margin: 0 6px; border: 1px solid #808080; background: #d4d0c8; padding: 0; }
#dialog { position: relative; overflow: hidden; }
#dialog .groupbox { position: absolute; border: 1px solid #808080; box-shadow: 1px 1px 0 #fff; box-sizing: border-box; }
#dialog .groupbox > span { position: absolute; top: -8px; left: 6px; background: #d4d0c8; padding: 0 2px; }
#dialog .label, #dialog .button { position: absolute; white-space: nowrap; display: flex; align-items: flex-start; }
#dialog .button { align-items: center; gap: 2px; }
#dialog .button input { margin: 0 2px 0 0; }
#dialog input.edit, #dialog select { position: absolute; box-sizing: border-box; font: inherit; margin: 0;
       border: 2px inset #fff; background: #fff; padding: 0 1px; }
#dialog input.right { text-align: right; }
/* A narrow arrow of its own: the browser's wide one leaves a short list no room for "Auto". */
#dialog select { appearance: none; padding: 0 10px 0 1px; background-color: #fff;
       background-image: linear-gradient(45deg, transparent 50%, #000 50%), linear-gradient(135deg, #000 50%, transparent 50%);
       background-position: right 6px center, right 2px center; background-size: 4px 4px; background-repeat: no-repeat; }
#dialog select:disabled { color: #808080; }
#note { margin: 0 8px 6px 8px; color: #404040; width: 0; min-width: calc(100% - 16px); }
#buttons { text-align: right; padding: 8px 6px; }
#buttons button { min-width: 75px; margin-left: 6px; font: inherit; padding: 3px; }
#status { padding: 0 8px 6px 8px; min-height: 14px; }
#panel { display: inline-block; vertical-align: top; margin-left: 12px; min-width: 230px; max-width: 330px; background: #fff;
         border: 1px solid #808080; padding: 8px; }
#panel h2 { font-size: 12px; margin: 0 0 6px 0; }
#panel .lock { font-weight: bold; }
#panel .locked { color: #006400; }
#panel .unlocked { color: #b00000; }
#panel ul { list-style: none; margin: 0; padding: 0; line-height: 16px; }
#modal { position: fixed; inset: 0; background: rgba(0, 0, 0, 0.15); display: none; align-items: center;
         justify-content: center; }
#modal.shown { display: flex; }
#box { background: #d4d0c8; border: 1px solid #404040; min-width: 260px; max-width: 460px; box-shadow: 3px 3px 0 #404040; }
#box-caption { background: #0a246a; color: #fff; font-weight: bold; padding: 3px 6px; }
#box-text { padding: 14px 12px; white-space: pre-wrap; }
#box-buttons { text-align: center; padding: 0 0 10px 0; }
#box-ok { min-width: 75px; font: inherit; }
#closed { display: none; padding: 8px; font-weight: bold; }
)css";

// Changes are chained on one promise, so each is sent only after the previous answer has been
// applied or its failure shown; the catch keeps one failure from blocking those that follow. An
// incoming state leaves the text field that has the focus alone, so it can't overwrite what is
// being typed. Message boxes queue up and are shown one at a time, and the focus asked for with
// them is set when the last is dismissed. The status poll runs outside the chain, once a second,
// so it does not wait for a change to finish.
constexpr const char* kScript = R"js(
'use strict';
const token = new URLSearchParams(location.search).get('token') || '';
let chain = Promise.resolve();
let boxQueue = [];
let focusAfterBoxes = 0;
let frameOpen = true;

function api(method, path, body) {
  const options = { method, headers: {} };
  // Changes go as JSON, which the server asks of every POST.
  if (method === 'POST') {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body === undefined ? {} : body);
  }
  return fetch(path + '?token=' + encodeURIComponent(token), options).then(r => {
    if (!r.ok) return r.text().then(t => { throw new Error(r.status + ': ' + t); });
    return r.json();
  });
}

// Every change goes to the page in the order the user made it.
function send(path, body) {
  chain = chain.then(() => api('POST', path, body).then(applyState).catch(e => {
    document.getElementById('status').textContent = 'Request failed: ' + e.message;
  }));
  return chain;
}

function control(id) { return document.getElementById('c' + id); }

function applyState(state) {
  for (const c of state.controls) {
    const el = control(c.id);
    if (!el) continue;
    el.disabled = !c.enabled;
    if (el.tagName === 'SELECT') {
      const same = el.options.length === c.items.length && c.items.every((t, i) => el.options[i].text === t);
      if (!same) {
        el.innerHTML = '';
        for (const t of c.items) el.add(new Option(t));
      }
      el.selectedIndex = c.selection;
    } else if (el.type === 'radio' || el.type === 'checkbox') {
      el.checked = c.checked;
    } else if (el !== document.activeElement) {
      el.value = c.text;
    }
  }
  document.getElementById('apply').disabled = !state.applyEnabled || !state.open;
  // An apply's outcome stays only until the next change.
  document.getElementById('status').textContent = state.applyEnabled ? '' : (state.lastApply || '');
  // The page moves the focus only with a message box (a refused field takes it
  // back); otherwise the focus stays where the user has put it since.
  if (state.boxes.length) {
    if (state.focus) focusAfterBoxes = state.focus;
    boxQueue.push(...state.boxes);
    if (!document.getElementById('modal').classList.contains('shown')) nextBox();
  }
  if (!state.open && frameOpen) {
    frameOpen = false;
    for (const el of document.querySelectorAll('#frame input, #frame select, #frame button')) el.disabled = true;
    document.getElementById('closed').style.display = 'block';
  }
}

function nextBox() {
  const modal = document.getElementById('modal');
  const box = boxQueue.shift();
  if (!box) {
    modal.classList.remove('shown');
    const el = focusAfterBoxes ? control(focusAfterBoxes) : null;
    focusAfterBoxes = 0;
    if (el) el.focus();
    return;
  }
  document.getElementById('box-caption').textContent = box.caption;
  document.getElementById('box-text').textContent = box.text;
  modal.classList.add('shown');
  document.getElementById('box-ok').focus();
}

function refreshPanel() {
  api('GET', '/api/status').then(report => {
    const lock = document.getElementById('lock');
    lock.textContent = report.busy ? 'busy: the page is applying' : (report.locked ? 'locked' : 'not locked');
    lock.className = 'lock ' + (report.locked ? 'locked' : 'unlocked');
    const list = document.getElementById('report');
    list.innerHTML = '';
    for (const line of report.lines || []) {
      const item = document.createElement('li');
      item.textContent = line;
      list.appendChild(item);
    }
  }).catch(e => { document.getElementById('lock').textContent = 'no report: ' + e.message; });
}

window.addEventListener('DOMContentLoaded', () => {
  for (const el of document.querySelectorAll('[data-ctl]')) {
    const id = Number(el.dataset.ctl);
    if (el.tagName === 'SELECT') {
      el.addEventListener('change', () => send('/api/event', { id, event: 'select', index: el.selectedIndex }));
    } else if (el.type === 'radio' || el.type === 'checkbox') {
      el.addEventListener('click', () => send('/api/event', { id, event: 'click' }));
    } else {
      el.addEventListener('blur', () => send('/api/event', { id, event: 'killfocus', text: el.value }));
    }
  }
  document.getElementById('box-ok').addEventListener('click', nextBox);
  document.getElementById('ok').addEventListener('click', () => send('/api/ok', {}));
  document.getElementById('cancel').addEventListener('click', () => send('/api/cancel', {}));
  document.getElementById('apply').addEventListener('click', () => send('/api/apply', {}));
  api('GET', '/api/state').then(applyState);
  refreshPanel();
  setInterval(refreshPanel, 1000);
});
)js";

std::string Px(LONG value) { return std::to_string(value) + "px"; }

}  // namespace

// Looks at each input character once, so an ampersand brought in by a replacement is not escaped
// again. Quotes are included because the result also goes into quoted attributes, where a bare one
// would end the value. In UTF-8 no byte of a longer character equals one of these five, so other
// text passes through unchanged.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// An ampersand takes the following character with it: a second ampersand yields one literal
// ampersand, and another character is underlined, escaped first in case it is special itself.
// "Save && &Quit" shows as Save & Quit with the Q underlined. An ampersand at the very end has
// nothing to mark and stays as a literal one.
std::string MnemonicHtml(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] == '&') out += "&amp;";
      else out += "<u>" + EscapeHtml(std::string(1, text[i])) + "</u>";
      continue;
    }
    out += EscapeHtml(std::string(1, text[i]));
  }
  return out;
}

// Draws the state as it is at the time of the call; the script brings it up to date from then on.
// Without a dialog, or without its template, the frame, buttons and panel are still written around
// a short message, and the script still works because it merely finds no controls to attach to.
std::string RenderPropertiesPage(const std::string& caption, const std::string& pageTitle,
                                 const platform::ui::DialogState* dialog) {
  // The caption is escaped, but the style sheet and script go in as they are: browsers do not
  // decode character references inside those two elements, so escaping would break them. For the
  // same reason neither text may contain its own closing tag.
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + EscapeHtml(caption) +
                     "</title><style>" + kStyle + "</style><script>" + kScript + "</script></head><body>\n";
  html += "<div id=\"frame\"><div id=\"caption\">" + EscapeHtml(caption) + "</div>\n";
  html += "<div id=\"tabs\"><span class=\"tab\">" + EscapeHtml(pageTitle) + "</span></div>\n<div id=\"sheet\">";
  bool pidNote = false;  // the page has PID fields that the filter does not route
  if (dialog != nullptr && dialog->dialogTemplate != nullptr) {
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // base height. With a base of 6 by 13, a control of 50 by 14 units becomes 75 by 22 pixels,
    // the 22.75 being cut off.
    const POINT base = platform::ui::DialogBaseUnits(dialog->dialogTemplate->pointSize);
    // The multiplication has to come before the integer division. With a base width of 6, 5 units
    // give 30 / 4 = 7 pixels, while 5 * (6 / 4) would give 5.
    auto x = [&](LONG du) { return du * base.x / 4; };
    auto y = [&](LONG du) { return du * base.y / 8; };
    // Pressing Enter in a text field would submit the form and reload the page, so the handler
    // returns false. The size is set explicitly because the controls are positioned absolutely and
    // give their container no height.
    html += "<form id=\"dialog\" onsubmit=\"return false\" data-dialog=\"" +
            std::to_string(dialog->dialogTemplate->resourceId) + "\" style=\"width:" +
            Px(x(dialog->dialogTemplate->cx)) + ";height:" + Px(y(dialog->dialogTemplate->cy)) + "\">\n";
    int radioGroup = 0;
    for (const platform::ui::ControlState& c : dialog->controls) {
      const DialogControl& d = c.control;
      // One such field is enough to set the flag, and the note is written once below the buttons
      // however many there are.
      if (d.id == IDC_CC_PID || d.id == IDC_ECM_PID || d.id == IDC_EMM_PID || d.id == IDC_PCR_PID) pidNote = true;
      if (d.style & WS_GROUP) radioGroup = d.id;
      // For a list 80 units high and a base height of 13, the template gives 130 pixels and one
      // line gives 19 + 2 = 21, so 21 is used. Taking the minimum leaves a template height that is
      // already smaller as it is.
      LONG height = y(d.cy);
      // A drop-down list's height in the template is its open height; closed it is one line.
      if (d.kind == ControlKind::kDropDownList) height = std::min<LONG>(height, y(12) + 2);
      const std::string box = "left:" + Px(x(d.x)) + ";top:" + Px(y(d.y)) + ";width:" + Px(x(d.cx)) +
                              ";height:" + Px(height);
      const std::string id = std::to_string(d.id);
      // The script's control() puts the same "c" before a number to find the element, while
      // data-ctl carries the bare number that goes back to the server in an event. An element
      // without data-ctl gets no event handler.
      const std::string control = "id=\"c" + id + "\" name=\"c" + id + "\" data-ctl=\"" + id + "\"";
      // Only the starting condition; each state the script applies sets it again.
      const std::string disabled = c.enabled ? "" : " disabled";
      switch (d.kind) {
        // Group boxes and labels get no id, so the script passes over them when it applies a
        // state. A change of their text appears only when the page is loaded again.
        case ControlKind::kGroupBox:
          html += "<div class=\"groupbox\" style=\"" + box + "\"><span>" + MnemonicHtml(c.text) + "</span></div>\n";
          break;
        case ControlKind::kLabel:
          html += "<span class=\"label\" style=\"" + box + "\">" + MnemonicHtml(c.text) + "</span>\n";
          break;
        // The text is escaped but not read for mnemonics, since an ampersand in a field is part of
        // its value. The script reports an edit when the field loses the focus, not on each key.
        case ControlKind::kEdit:
          html += "<input type=\"text\" class=\"edit" + std::string((d.style & ES_RIGHT) ? " right" : "") +
                  "\" autocomplete=\"off\" spellcheck=\"false\" " + control + " value=\"" + EscapeHtml(c.text) +
                  "\" style=\"" + box + "\"" + disabled + ">\n";
          break;
        case ControlKind::kRadioButton:
        // The braces are needed because C++ does not let a switch jump past the initialisation of
        // `radio` to a later case.
        case ControlKind::kCheckBox: {
          const bool radio = d.kind == ControlKind::kRadioButton;
          // The label element encloses its input, so a click on the text works the button as well.
          html += "<label class=\"button\" style=\"" + box + "\"><input type=\"" + (radio ? "radio" : "checkbox") +
                  "\" " + control + (radio ? " name=\"group" + std::to_string(radioGroup) + "\"" : "") +
                  (c.check == BST_CHECKED ? " checked" : "") + disabled + "><span>" + MnemonicHtml(c.text) +
                  "</span></label>\n";
          break;
        }
        case ControlKind::kDropDownList: {
          html += "<select " + control + " style=\"" + box + "\"" + disabled + ">";
          // A selection outside the list, such as -1, marks no option. The browser then shows the
          // first one until the script sets the index from the state it fetches after loading.
          for (size_t i = 0; i < c.items.size(); ++i)
            html += "<option" + std::string(static_cast<int>(i) == c.selection ? " selected" : "") + ">" +
                    EscapeHtml(c.items[i]) + "</option>";
          html += "</select>\n";
          break;
        }
      }
    }
    html += "</form>";
  } else {
    // Keeps the id "dialog", so the same style rules apply, but it is no form and holds no
    // controls.
    html += "<div id=\"dialog\">No page is shown.</div>";
  }
  // Apply starts disabled and is switched by the first state the script receives. The closing
  // message is already in the page but hidden by the style sheet; the script shows it once, at the
  // first state that says the frame is no longer open.
  html += "</div>\n<div id=\"buttons\"><button type=\"button\" id=\"ok\">OK</button><button type=\"button\" "
          "id=\"cancel\">Cancel</button><button type=\"button\" id=\"apply\" disabled>Apply</button></div>\n"
          "<div id=\"status\"></div>" +
          std::string(pidNote ? "<div id=\"note\">CC, ECM, EMM and PCR: the page keeps these PIDs, but the filter "
                                "routes only the video and audio PIDs to its pins.</div>"
                              : "") +
          "<div id=\"closed\">The property frame is closed; avsrc has ended.</div></div>\n";
  // The placeholder stands until the first status answer arrives, which the script asks for on
  // loading and then every second. Each answer replaces the whole list.
  html += "<div id=\"panel\"><h2>Tuner</h2><div id=\"lock\" class=\"lock\">reading&hellip;</div><ul id=\"report\"></ul>"
          "</div>\n";
  // Empty and hidden until the script fills it. Caption and text are set as plain text there, so
  // they need no escaping on the way.
  html += "<div id=\"modal\"><div id=\"box\" role=\"alertdialog\"><div id=\"box-caption\"></div><div id=\"box-text\">"
          "</div><div id=\"box-buttons\"><button type=\"button\" id=\"box-ok\">OK</button></div></div></div>\n";
  html += "</body></html>\n";
  return html;
}

}  // namespace avsrc
