// The desktop's clipboard (the CLIPBOARD selection) and primary selection, through GTK on the UI thread.
//
// Text is read and written as text. A paste borrows them (`Clipboard::lend`): every format the selection's
// owner offers is read with its bytes (text, rich text, images, file lists, ...; references to the owner's own
// X resources, which cannot outlive it, are left out), the text is offered in their place, and a program's
// request for a text format is what tells that it took the text; giving back serves the kept formats again, or
// leaves the selection without an owner when it had none. When the program ends and the clipboard still
// serves what was given back, that is handed to the desktop's clipboard manager (the CLIPBOARD_MANAGER
// SAVE_TARGETS protocol) where one runs, and otherwise to a keeper: this program started again in
// the background (`run_clipboard_keeper`), which serves it until another program owns the selection. Content
// that a password manager marked secret (x-kde-passwordManagerHint) is handed to neither.
#pragma once

#include <memory>

#include "gtk/ui_thread.hpp"
#include "platform/desktop.hpp"

namespace tw::platform::gtk {

std::shared_ptr<Clipboard> make_clipboard(std::shared_ptr<UiThread> ui);

// Whether this process was started as the clipboard's keeper, and its whole run: it reads the content from
// standard input, serves it, answers "ready" on standard output once it owns the selections, and ends when it
// owns none any more. The exit status.
bool is_clipboard_keeper();
int run_clipboard_keeper(int* argc, char*** argv);

}  // namespace tw::platform::gtk
