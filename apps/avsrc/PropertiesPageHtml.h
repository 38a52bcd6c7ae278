// The HTML of the property frame page: the frame's caption and tab, the active
// page's dialog drawn from its template at its dialog-unit positions (every
// control a form element with its id), the frame's OK, Cancel and Apply, the
// live tuner panel, and the script that turns the browser's events into the
// page's messages. Stateless; any thread.
#pragma once

#include <string>

#include "platform/ui/DialogWindow.h"

namespace avsrc {

// dialog: null when no page is shown.
std::string RenderPropertiesPage(const std::string& caption, const std::string& pageTitle,
                                 const platform::ui::DialogState* dialog);

// Text for HTML: & < > " ' escaped.
std::string EscapeHtml(const std::string& text);
// A control text with its mnemonic: "&High" → "<u>H</u>igh", "&&" → "&".
std::string MnemonicHtml(const std::string& text);

}  // namespace avsrc
