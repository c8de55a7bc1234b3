// The desktop tests' other programs around the clipboard:
//
//   tw_clipboard_tool own SELECTION TARGET=FILE...
//       owns the selection ("CLIPBOARD" or "PRIMARY") with each target's bytes from its file (type: the
//       target), prints "owned" once it does, and ends when another client takes the selection.
//   tw_clipboard_tool field TITLE [BUSY_MS]
//       a GTK window with one text field; prints "text T" (T: the field's text) each time it changes; with
//       BUSY_MS, the first key it receives blocks its main loop that long first (a program busy when a paste
//       arrives, which therefore asks for the clipboard late). Ends when standard input closes.
//   tw_clipboard_tool manager
//       a clipboard manager (freedesktop's CLIPBOARD_MANAGER protocol): prints "managing W" (W: its window)
//       once it owns CLIPBOARD_MANAGER; asked to SAVE_TARGETS, it reads every target of the clipboard from its
//       owner (INCR transfers too), takes the clipboard, serves those bytes and prints "saved N" (N targets).
//   tw_clipboard_tool owner SELECTION
//       prints the window that owns the selection (0 for none).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "text_field_window.hpp"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// --- own -------------------------------------------------------------------------------------------------

struct Owned {
    std::vector<std::string> targets, bytes;
};

void own_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer p) {
    const auto* owned = static_cast<Owned*>(p);
    const std::string& b = owned->bytes[info];
    gtk_selection_data_set(data, gdk_atom_intern(owned->targets[info].c_str(), FALSE), 8,
                           reinterpret_cast<const guchar*>(b.data()), static_cast<gint>(b.size()));
}

void own_clear(GtkClipboard*, gpointer) { gtk_main_quit(); }

int own(int argc, char** argv) {
    if (argc < 4) return 2;
    static Owned owned;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos) return 2;
        std::ifstream in(arg.substr(eq + 1), std::ios::binary);
        owned.targets.push_back(arg.substr(0, eq));
        owned.bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<GtkTargetEntry> entries;
    for (size_t i = 0; i < owned.targets.size(); ++i)
        entries.push_back(GtkTargetEntry{owned.targets[i].data(), 0, static_cast<guint>(i)});
    GtkClipboard* board = gtk_clipboard_get(gdk_atom_intern(argv[2], FALSE));
    if (!gtk_clipboard_set_with_data(board, entries.data(), static_cast<guint>(entries.size()), own_get, own_clear,
                                     &owned))
        return 1;
    gdk_display_sync(gdk_display_get_default());
    say("owned");
    gtk_main();
    return 0;
}

// --- field -----------------------------------------------------------------------------------------------

int field(int argc, char** argv) {
    if (argc < 3) return 2;
    int busy_ms = argc > 3 ? std::atoi(argv[3]) : 0;
    tw::testing::TextFieldHandlers handlers;
    handlers.changed = [](GtkEntry* entry) { say(std::string("text ") + gtk_entry_get_text(entry)); };
    // A program busy when a paste arrives, which therefore asks for the clipboard late.
    handlers.key = [busy_ms]() mutable {
        if (busy_ms > 0) g_usleep(static_cast<gulong>(std::exchange(busy_ms, 0)) * 1000);
    };
    return tw::testing::run_text_field_window(argv[2], std::move(handlers));
}

// --- manager ---------------------------------------------------------------------------------------------

struct Saved {
    Atom target = None, type = None;
    int format = 8;
    std::string bytes;  // as Xlib hands them: 32-bit items as longs
};

class Manager {
public:
    explicit Manager(Display* d) : d_(d) {
        w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d_, w_, PropertyChangeMask);
        manager_ = atom("CLIPBOARD_MANAGER");
        clipboard_ = atom("CLIPBOARD");
        save_ = atom("SAVE_TARGETS");
        targets_ = atom("TARGETS");
        incr_ = atom("INCR");
        prop_ = atom("TW_MANAGER_TRANSFER");
    }

    int run() {
        XSetSelectionOwner(d_, manager_, w_, CurrentTime);
        if (XGetSelectionOwner(d_, manager_) != w_) return 1;
        say("managing " + std::to_string(w_));
        while (true) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == SelectionRequest) answer(e.xselectionrequest);
        }
    }

private:
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }

    // The next event of a type on our window, within 5 s; other events stay queued.
    std::optional<XEvent> wait_for(int type) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (true) {
            XEvent e;
            if (XCheckTypedWindowEvent(d_, w_, type, &e)) return e;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
            XEventsQueued(d_, QueuedAfterReading);
        }
    }

    // Reads and deletes our transfer property: its type, format and bytes.
    bool take_property(Saved& out) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, w_, prop_, 0, 0x1fffffff, True, AnyPropertyType, &type, &format, &count, &after,
                               &data) != Success)
            return false;
        const size_t unit = format == 32 ? sizeof(long) : format == 16 ? 2 : 1;
        out.type = type;
        out.format = format;
        out.bytes.assign(reinterpret_cast<char*>(data), count * unit);
        if (data) XFree(data);
        return true;
    }

    std::optional<Saved> convert(Atom target, Time time) {
        XConvertSelection(d_, clipboard_, target, prop_, w_, time);
        auto notify = wait_for(SelectionNotify);
        if (!notify || notify->xselection.property == None) return std::nullopt;
        // The owner wrote the property before it notified: that change is news from before the transfer.
        XEvent stale;
        while (XCheckTypedWindowEvent(d_, w_, PropertyNotify, &stale)) {
        }
        Saved saved;
        saved.target = target;
        if (!take_property(saved)) return std::nullopt;
        if (saved.type != incr_) return saved;
        // INCR: each new value of the property is the next piece; an empty one ends the transfer.
        std::string all;
        while (true) {
            auto change = wait_for(PropertyNotify);
            if (!change) return std::nullopt;
            if (change->xproperty.atom != prop_ || change->xproperty.state != PropertyNewValue) continue;
            Saved piece;
            if (!take_property(piece) || piece.type == None) return std::nullopt;
            if (piece.bytes.empty()) {
                saved.type = piece.type;
                saved.format = piece.format;
                saved.bytes = std::move(all);
                return saved;
            }
            all += piece.bytes;
        }
    }

    void answer(const XSelectionRequestEvent& r) {
        XSelectionEvent n{};
        n.type = SelectionNotify;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.time = r.time;
        n.property = None;
        const Atom property = r.property == None ? r.target : r.property;
        if (r.selection == manager_ && r.target == save_) {
            save(r);
            n.property = r.property;
        } else if (r.selection == clipboard_ && r.target == targets_) {
            std::vector<Atom> list = {targets_};
            for (const auto& s : saved_) list.push_back(s.target);
            XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
            n.property = property;
        } else if (r.selection == clipboard_) {
            for (const auto& s : saved_)
                if (s.target == r.target) {
                    const size_t unit = s.format == 32 ? sizeof(long) : s.format == 16 ? 2 : 1;
                    XChangeProperty(d_, r.requestor, property, s.type, s.format, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(s.bytes.data()),
                                    static_cast<int>(s.bytes.size() / unit));
                    n.property = property;
                }
        }
        XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
        XFlush(d_);
    }

    void save(const XSelectionRequestEvent& r) {
        std::vector<Atom> targets;
        if (r.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d_, r.requestor, r.property, 0, 0x1fffffff, False, XA_ATOM, &type, &format, &count,
                                   &after, &data) == Success && data) {
                auto* atoms = reinterpret_cast<Atom*>(data);
                targets.assign(atoms, atoms + count);
                XFree(data);
            }
        }
        if (targets.empty())
            if (auto list = convert(targets_, r.time)) {
                auto* atoms = reinterpret_cast<const Atom*>(list->bytes.data());
                targets.assign(atoms, atoms + list->bytes.size() / sizeof(Atom));
            }
        saved_.clear();
        for (Atom t : targets) {
            char* name = XGetAtomName(d_, t);
            const std::string n = name ? name : "";
            if (name) XFree(name);
            if (n == "TARGETS" || n == "MULTIPLE" || n == "TIMESTAMP" || n == "SAVE_TARGETS" || n == "DELETE") continue;
            if (auto s = convert(t, r.time)) saved_.push_back(std::move(*s));
        }
        XSetSelectionOwner(d_, clipboard_, w_, r.time);
        say("saved " + std::to_string(saved_.size()));
    }

    Display* d_;
    Window w_;
    Atom manager_, clipboard_, save_, targets_, incr_, prop_;
    std::vector<Saved> saved_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "manager" || (mode == "owner" && argc == 3)) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return 1;
        if (mode == "manager") {
            const int status = Manager(d).run();
            XCloseDisplay(d);
            return status;
        }
        say(std::to_string(XGetSelectionOwner(d, XInternAtom(d, argv[2], False))));
        XCloseDisplay(d);
        return 0;
    }
    gtk_init(&argc, &argv);
    if (mode == "own") return own(argc, argv);
    if (mode == "field") return field(argc, argv);
    std::fprintf(stderr, "usage: %s own SELECTION TARGET=FILE... | field TITLE [BUSY_MS] | manager | owner SELECTION\n", argv[0]);
    return 2;
}
