#include "gtk/clipboard.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/thread_check.hpp"

extern char** environ;

namespace tw::platform::gtk {

namespace {

// How long a read waits for the program that owns the selection to hand it over.
constexpr auto kReadPatience = std::chrono::seconds(2);
// How long a loan waits for the owner to hand over every format it offers; what it has by then is kept.
constexpr auto kLendPatience = std::chrono::seconds(3);
// The most bytes a loan keeps of one selection; the formats beyond are left out.
constexpr size_t kMaxKeptBytes = size_t{128} << 20;
// How long the program's end waits for the keeper to own the selections (it starts as this whole program).
constexpr auto kKeeperPatience = std::chrono::seconds(10);
constexpr const char* kKeeperVariable = "TALLOWICK_CLIPBOARD_KEEPER";
constexpr const char* kLogTag = "[clipboard]";

// The info of the text formats an offer serves.
constexpr guint kTextInfo = 1;

enum Board { kClipboard = 0, kPrimary = 1 };
constexpr std::array<const char*, 2> kBoardNames = {"CLIPBOARD", "PRIMARY"};

::GtkClipboard* board_clipboard(int board) {
    return gtk_clipboard_get(board == kClipboard ? GDK_SELECTION_CLIPBOARD : GDK_SELECTION_PRIMARY);
}

// One format a selection's owner offered, and what it answered for it.
struct Item {
    std::string target;
    std::string type;
    int format = 8;
    std::string bytes;
};

// Everything a selection held, format by format in the order its owner offered them (none: it had no owner).
struct Contents {
    std::vector<Item> items;
    bool has_text() const {
        for (const auto& item : items)
            if (item.target == "UTF8_STRING" || item.target == "STRING" || item.target == "TEXT" ||
                item.target == "COMPOUND_TEXT" || item.target == "text/plain" || item.target.starts_with("text/plain;"))
                return true;
        return false;
    }
    // A password manager's mark: not to be kept by anything once the program ends.
    bool secret() const {
        for (const auto& item : items)
            if (item.target == "x-kde-passwordManagerHint" && item.bytes.starts_with("secret")) return true;
        return false;
    }
};

// Formats that are the selection protocol's own, which GTK answers itself.
bool protocol_target(const std::string& name) {
    static const std::set<std::string> names = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                                "INSERT_SELECTION", "INSERT_PROPERTY"};
    return names.count(name) > 0;
}
// Answers that name resources of the owner's own (its pixmaps, windows) or atoms of its connection, which mean
// nothing once it is gone or in another process.
bool reference_type(const std::string& name) {
    static const std::set<std::string> names = {"ATOM", "ATOM_PAIR", "PIXMAP", "BITMAP", "DRAWABLE", "WINDOW",
                                                "COLORMAP"};
    return names.count(name) > 0;
}

std::string atom_name(GdkAtom atom) {
    gchar* name = gdk_atom_name(atom);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

bool selection_has_owner(int board) {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = gdk_x11_display_get_xdisplay(display);
    return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, kBoardNames[static_cast<size_t>(board)])) !=
           None;
}

// Serves the contents on the selection with GTK; `cleared` runs when GTK lets go of it (another owner, or
// this process setting something else). False when GTK could not take the selection.
struct ServeHandle {
    std::shared_ptr<const Contents> contents;
    std::function<void()> cleared;
};

void serve_get(::GtkClipboard*, GtkSelectionData* data, guint info, gpointer p) {
    const auto* handle = static_cast<ServeHandle*>(p);
    if (info >= handle->contents->items.size()) return;
    const Item& item = handle->contents->items[info];
    gtk_selection_data_set(data, gdk_atom_intern(item.type.c_str(), FALSE), item.format,
                           reinterpret_cast<const guchar*>(item.bytes.data()), static_cast<gint>(item.bytes.size()));
}

void serve_clear(::GtkClipboard*, gpointer p) {
    auto* handle = static_cast<ServeHandle*>(p);
    auto cleared = std::move(handle->cleared);
    delete handle;
    if (cleared) cleared();
}

bool serve(int board, std::shared_ptr<const Contents> contents, std::function<void()> cleared) {
    std::vector<GtkTargetEntry> entries;
    for (size_t i = 0; i < contents->items.size(); ++i)
        entries.push_back(GtkTargetEntry{const_cast<gchar*>(contents->items[i].target.c_str()), 0, static_cast<guint>(i)});
    auto* handle = new ServeHandle{std::move(contents), std::move(cleared)};
    if (!gtk_clipboard_set_with_data(board_clipboard(board), entries.data(), static_cast<guint>(entries.size()),
                                     serve_get, serve_clear, handle)) {
        delete handle;
        return false;
    }
    return true;
}

// When a program took an offered text: watched from the paste's `watch` on.
struct TakeSignal {
    std::mutex mutex;
    std::condition_variable changed;
    bool watching = false;
    bool taken = false;
};

// What this program serves on a selection, on the UI thread: a paste's text (an offer, with what lay
// underneath it: null when that could not be read) or content given back.
struct Served {
    bool offer = false;
    std::string text;
    std::shared_ptr<const Contents> contents;
    std::shared_ptr<TakeSignal> signal;
};

class Core;

struct OfferHandle {
    std::shared_ptr<Core> core;
    int board;
    std::shared_ptr<Served> served;
};

// The UI thread's side of the clipboard: what this program serves on each selection, and the reads of what
// others serve. Every member runs on the UI thread.
class Core : public std::enable_shared_from_this<Core> {
public:
    explicit Core(std::shared_ptr<UiThread> ui) : ui_(std::move(ui)) {}
    const std::shared_ptr<UiThread>& ui() const { return ui_; }

    std::shared_ptr<Served>& serving(int board) {
        TW_ASSERT_ON_THREAD(ui_->on_ui_thread(), "the UI thread");
        return serving_[static_cast<size_t>(board)];
    }

    bool serve_offer(int board, std::shared_ptr<Served> served) {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, kTextInfo);
        gint n = 0;
        GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &n);
        gtk_target_list_unref(list);
        auto* handle = new OfferHandle{shared_from_this(), board, served};
        const bool ok = gtk_clipboard_set_with_data(board_clipboard(board), entries, static_cast<guint>(n),
                                                    &Core::offer_get, &Core::offer_clear, handle);
        gtk_target_table_free(entries, n);
        if (!ok) {
            delete handle;
            return false;
        }
        serving(board) = std::move(served);
        // The selection is ours on the server before a paste that another connection sends asks for it.
        gdk_display_sync(gdk_display_get_default());
        return true;
    }

    // Serves the contents again on the selection; an empty one leaves the selection without an owner.
    void serve_contents(int board, std::shared_ptr<const Contents> contents) {
        if (contents->items.empty()) {
            if (serving(board)) gtk_clipboard_clear(board_clipboard(board));
            serving(board).reset();
            return;
        }
        auto served = std::make_shared<Served>();
        served->contents = contents;
        std::weak_ptr<Core> weak = weak_from_this();
        std::weak_ptr<Served> mine = served;
        if (!serve(board, contents, [weak, board, mine] {
                if (auto core = weak.lock())
                    if (core->serving(board) == mine.lock()) core->serving(board).reset();
            })) {
            log_line(kLogTag, std::string("could not take the ") + kBoardNames[static_cast<size_t>(board)] +
                                  " selection to put its content back");
            return;
        }
        serving(board) = std::move(served);
        gdk_display_sync(gdk_display_get_default());
    }

    // Reads everything the selection holds and hands it to `done` on the UI thread: what this program serves
    // itself at once, else format by format from its owner; null when the owner did not say what it offers.
    void read(int board, std::shared_ptr<std::atomic<bool>> cancelled,
              std::function<void(std::shared_ptr<const Contents>)> done) {
        if (auto& mine = serving(board)) {
            done(mine->contents);
            return;
        }
        if (!selection_has_owner(board)) {
            done(std::make_shared<Contents>());
            return;
        }
        auto* reading = new Reading{board, std::move(cancelled), std::move(done), {}, 0, std::make_shared<Contents>(), 0};
        gtk_clipboard_request_targets(board_clipboard(board), &Core::on_targets, reading);
    }

    // At the program's end: a paste still under way gives the clipboard back, and what is given back is handed
    // to the clipboard manager or the keeper.
    void hand_over();

private:
    struct Reading {
        int board;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::function<void(std::shared_ptr<const Contents>)> done;
        std::vector<std::string> targets;
        size_t next;
        std::shared_ptr<Contents> contents;
        size_t bytes;
    };

    static void on_targets(::GtkClipboard*, GdkAtom* atoms, gint n, gpointer p) {
        auto* reading = static_cast<Reading*>(p);
        if (*reading->cancelled) {
            delete reading;
            return;
        }
        if (!atoms) {
            auto done = std::move(reading->done);
            delete reading;
            done(nullptr);
            return;
        }
        for (gint i = 0; i < n; ++i) {
            std::string name = atom_name(atoms[i]);
            if (!protocol_target(name)) reading->targets.push_back(std::move(name));
        }
        next_format(reading);
    }

    static void next_format(Reading* reading) {
        if (reading->next >= reading->targets.size()) {
            auto done = std::move(reading->done);
            std::shared_ptr<const Contents> contents = std::move(reading->contents);
            delete reading;
            done(std::move(contents));
            return;
        }
        const std::string& target = reading->targets[reading->next++];
        gtk_clipboard_request_contents(board_clipboard(reading->board), gdk_atom_intern(target.c_str(), FALSE),
                                       &Core::on_format, reading);
    }

    static void on_format(::GtkClipboard*, GtkSelectionData* data, gpointer p) {
        auto* reading = static_cast<Reading*>(p);
        if (*reading->cancelled) {
            delete reading;
            return;
        }
        const gint length = data ? gtk_selection_data_get_length(data) : -1;
        if (length < 0)
            log_line(kLogTag, "the " + std::string(kBoardNames[static_cast<size_t>(reading->board)]) +
                                  " selection's owner did not hand over \"" + reading->targets[reading->next - 1] +
                                  "\"; that format is not kept");
        if (length >= 0) {
            std::string type = atom_name(gtk_selection_data_get_data_type(data));
            if (!reference_type(type)) {
                if (reading->bytes + static_cast<size_t>(length) > kMaxKeptBytes) {
                    log_line(kLogTag, "the " + std::string(kBoardNames[static_cast<size_t>(reading->board)]) +
                                          " selection holds more than 128 MiB; its formats from \"" +
                                          reading->targets[reading->next - 1] + "\" on are not kept");
                    reading->next = reading->targets.size();
                } else {
                    const guchar* bytes = gtk_selection_data_get_data(data);
                    reading->contents->items.push_back(
                        Item{reading->targets[reading->next - 1], std::move(type), gtk_selection_data_get_format(data),
                             std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length))});
                    reading->bytes += static_cast<size_t>(length);
                }
            }
        }
        next_format(reading);
    }

    static void offer_get(::GtkClipboard*, GtkSelectionData* data, guint info, gpointer p) {
        const auto* handle = static_cast<OfferHandle*>(p);
        const Served& served = *handle->served;
        gtk_selection_data_set_text(data, served.text.data(), static_cast<gint>(served.text.size()));
        if (info != kTextInfo || !served.signal) return;
        std::lock_guard lk(served.signal->mutex);
        if (!served.signal->watching) return;
        served.signal->taken = true;
        served.signal->changed.notify_all();
    }

    static void offer_clear(::GtkClipboard*, gpointer p) {
        auto* handle = static_cast<OfferHandle*>(p);
        if (handle->core->serving(handle->board) == handle->served) handle->core->serving(handle->board).reset();
        delete handle;
    }

    std::shared_ptr<UiThread> ui_;
    std::array<std::shared_ptr<Served>, 2> serving_;
};

// The keeper's input: the selections to serve, with their formats.
void put_size(std::string& out, uint64_t n) { out.append(reinterpret_cast<const char*>(&n), sizeof n); }
void put_string(std::string& out, const std::string& s) {
    put_size(out, s.size());
    out += s;
}

std::string encode(const std::vector<std::pair<int, std::shared_ptr<const Contents>>>& boards) {
    std::string out = "TWCB1";
    put_size(out, boards.size());
    for (const auto& [board, contents] : boards) {
        put_size(out, static_cast<uint64_t>(board));
        put_size(out, contents->items.size());
        for (const Item& item : contents->items) {
            put_string(out, item.target);
            put_string(out, item.type);
            put_size(out, static_cast<uint64_t>(item.format));
            put_string(out, item.bytes);
        }
    }
    return out;
}

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool size(uint64_t& n) {
        if (in_.size() < sizeof n) return false;
        std::memcpy(&n, in_.data(), sizeof n);
        in_.remove_prefix(sizeof n);
        return true;
    }
    bool string(std::string& s) {
        uint64_t n = 0;
        if (!size(n) || n > in_.size()) return false;
        s.assign(in_.data(), n);
        in_.remove_prefix(n);
        return true;
    }
    bool magic(std::string_view m) {
        if (!in_.starts_with(m)) return false;
        in_.remove_prefix(m.size());
        return true;
    }

private:
    std::string_view in_;
};

std::optional<std::vector<std::pair<int, std::shared_ptr<const Contents>>>> decode(std::string_view in) {
    Reader r(in);
    uint64_t boards = 0;
    if (!r.magic("TWCB1") || !r.size(boards) || boards > 2) return std::nullopt;
    std::vector<std::pair<int, std::shared_ptr<const Contents>>> out;
    for (uint64_t b = 0; b < boards; ++b) {
        uint64_t board = 0, items = 0;
        if (!r.size(board) || board > 1 || !r.size(items)) return std::nullopt;
        auto contents = std::make_shared<Contents>();
        for (uint64_t i = 0; i < items; ++i) {
            Item item;
            uint64_t format = 0;
            if (!r.string(item.target) || !r.string(item.type) || !r.size(format) || !r.string(item.bytes))
                return std::nullopt;
            item.format = static_cast<int>(format);
            contents->items.push_back(std::move(item));
        }
        out.emplace_back(static_cast<int>(board), std::move(contents));
    }
    return out;
}

// Starts the keeper with the selections' content and waits until it owns them; false when it does not in time.
bool start_keeper(const std::vector<std::pair<int, std::shared_ptr<const Contents>>>& boards) {
    int in[2], out[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Nor does it hold this process's standard error (a reader of it would wait for the keeper's end).
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing else of this process (its listening sockets, its instance channel) outlives it in the keeper.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own (no terminal's signals reach it), with no signal blocked or ignored.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> env_strings = {std::string(kKeeperVariable) + "=1", "NO_AT_BRIDGE=1"};
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with(kKeeperVariable) && !std::string_view(*e).starts_with("NO_AT_BRIDGE="))
            env.push_back(*e);
    env.push_back(nullptr);
    char name[] = "tallowick";
    char* argv[] = {name, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[1]);
    ::close(out[1]);
    bool ready = false;
    if (spawned == 0) {
        const std::string blob = encode(boards);
        size_t sent = 0;
        while (sent < blob.size()) {
            const ssize_t n = ::send(in[0], blob.data() + sent, blob.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(in[0], SHUT_WR);
        const auto until = std::chrono::steady_clock::now() + kKeeperPatience;
        std::string answer;
        while (answer.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[64];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
        ready = answer.starts_with("ready\n");
    }
    ::close(in[0]);
    ::close(out[0]);
    return ready;
}

void Core::hand_over() {
    for (int board : {kClipboard, kPrimary})
        if (auto& served = serving(board); served && served->offer && served->contents)
            serve_contents(board, served->contents);
    auto kept = [&](int board) {
        const auto& served = serving(board);
        return served && !served->offer && !served->contents->items.empty() && !served->contents->secret();
    };
    GdkDisplay* display = gdk_display_get_default();
    if (kept(kClipboard) && gdk_display_supports_clipboard_persistence(display)) {
        // GTK asks the manager to take the clipboard (SAVE_TARGETS) and waits for it, at most 10 s.
        gtk_clipboard_set_can_store(board_clipboard(kClipboard), nullptr, 0);
        gtk_clipboard_store(board_clipboard(kClipboard));
        // The manager that took it serves it now; the keeper would take it away from the manager.
        gdk_display_sync(display);
        if (!gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD)) serving(kClipboard).reset();
    }
    std::vector<std::pair<int, std::shared_ptr<const Contents>>> keep;
    for (int board : {kClipboard, kPrimary})
        if (kept(board)) keep.emplace_back(board, serving(board)->contents);
    if (keep.empty()) return;
    if (!start_keeper(keep)) log_line(kLogTag, "the clipboard's content could not be handed on; it ends with the program");
}

class Loan : public ClipboardLoan {
public:
    Loan(std::shared_ptr<Core> core, std::vector<std::pair<int, std::shared_ptr<Served>>> offers,
         std::shared_ptr<TakeSignal> signal, bool held_text)
        : core_(std::move(core)), offers_(std::move(offers)), signal_(std::move(signal)), held_text_(held_text) {}

    bool held_text() const override { return held_text_; }

    void watch() override {
        std::lock_guard lk(signal_->mutex);
        signal_->watching = true;
    }

    bool wait_taken(std::chrono::steady_clock::time_point deadline) override {
        std::unique_lock lk(signal_->mutex);
        return signal_->changed.wait_until(lk, deadline, [&] { return signal_->taken; });
    }

    Result<void> give_back() override {
        if (given_.exchange(true)) return {};
        auto core = core_;
        auto offers = offers_;
        return core->ui()->call<void>([core, offers]() -> Result<void> {
            for (const auto& [board, served] : offers)
                // Only while the text is still ours there (no program put its own since, no later paste
                // borrowed it), and when what lay underneath is known (unknown: the text stays).
                if (core->serving(board) == served && served->contents) core->serve_contents(board, served->contents);
            return {};
        });
    }

private:
    std::shared_ptr<Core> core_;
    std::vector<std::pair<int, std::shared_ptr<Served>>> offers_;
    std::shared_ptr<TakeSignal> signal_;
    bool held_text_;
    std::atomic<bool> given_{false};
};

class GtkClipboardService : public Clipboard {
public:
    explicit GtkClipboardService(std::shared_ptr<UiThread> ui) : ui_(ui), core_(std::make_shared<Core>(ui)) {
        std::weak_ptr<Core> weak = core_;
        ui_->at_end([weak] {
            if (auto core = weak.lock()) core->hand_over();
        });
    }

    Result<std::optional<std::string>> read_text() override {
        if (ui_->on_ui_thread()) {
            gchar* text = gtk_clipboard_wait_for_text(board_clipboard(kClipboard));
            std::optional<std::string> out;
            if (text) out = std::string(text);
            g_free(text);
            return out;
        }
        // The owner answers through the main loop; the request and its answer both run there.
        auto done = std::make_shared<std::promise<std::optional<std::string>>>();
        auto answer = done->get_future();
        auto* slot = new std::shared_ptr<std::promise<std::optional<std::string>>>(done);
        ui_->post([slot] {
            gtk_clipboard_request_text(
                board_clipboard(kClipboard),
                [](::GtkClipboard*, const gchar* text, gpointer data) {
                    auto* held = static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data);
                    (*held)->set_value(text ? std::optional<std::string>(text) : std::nullopt);
                    delete held;
                },
                slot);
        });
        if (answer.wait_for(kReadPatience) != std::future_status::ready)
            return err("the clipboard did not answer within 2 s");
        return answer.get();
    }

    Result<void> write_text(const std::string& text) override {
        return ui_->call<void>([text]() -> Result<void> {
            gtk_clipboard_set_text(board_clipboard(kClipboard), text.data(), static_cast<gint>(text.size()));
            // The selection is ours on the server before a paste that another connection sends asks for it.
            gdk_display_sync(gdk_display_get_default());
            return {};
        });
    }

    bool lends() const override { return true; }

    Result<std::shared_ptr<ClipboardLoan>> lend(const std::string& text, bool primary_too) override {
        std::lock_guard lk(lend_mutex_);
        std::vector<int> boards = {kClipboard};
        if (primary_too) boards.push_back(kPrimary);
        auto signal = std::make_shared<TakeSignal>();
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        struct Outcome {
            std::vector<std::pair<int, std::shared_ptr<Served>>> offers;
            bool held_text = false;
            std::optional<std::string> failure;
        };
        auto done = std::make_shared<std::promise<Outcome>>();
        auto answer = done->get_future();
        auto core = core_;
        // Offers the text on every board over what it held (null: unknown).
        auto offer_all = [core, boards, text, signal](const std::vector<std::shared_ptr<const Contents>>& held) {
            Outcome outcome;
            for (size_t i = 0; i < boards.size(); ++i) {
                auto served = std::make_shared<Served>();
                served->offer = true;
                served->text = text;
                served->contents = held[i];
                served->signal = signal;
                if (!core->serve_offer(boards[i], served)) {
                    outcome.failure = std::string("GTK could not take the ") + kBoardNames[static_cast<size_t>(boards[i])] +
                                      " selection";
                    break;
                }
                outcome.offers.emplace_back(boards[i], std::move(served));
            }
            outcome.held_text = held[0] && held[0]->has_text();
            return outcome;
        };
        // The boards are read one after the other on the UI thread, and the text offered right after the last
        // read, before anything else runs there.
        ui_->post([core, boards, cancelled, done, offer_all] {
            auto held = std::make_shared<std::vector<std::shared_ptr<const Contents>>>();
            // Each read's answer holds the step that comes next; the step itself holds none of them.
            auto step = std::make_shared<std::function<void()>>();
            std::weak_ptr<std::function<void()>> weak_step = step;
            *step = [core, boards, cancelled, done, offer_all, held, weak_step] {
                if (held->size() == boards.size()) {
                    if (!cancelled->exchange(true)) done->set_value(offer_all(*held));
                    return;
                }
                core->read(boards[held->size()], cancelled,
                           [held, next = weak_step.lock()](std::shared_ptr<const Contents> contents) {
                               held->push_back(std::move(contents));
                               (*next)();
                           });
            };
            (*step)();
        });
        Outcome outcome;
        if (answer.wait_for(kLendPatience) == std::future_status::ready) {
            outcome = answer.get();
        } else {
            // The owner is too slow to hand everything over: the text goes on the clipboard over an unknown
            // content, which then stays as the paste leaves it.
            auto late = ui_->call<Outcome>([cancelled, offer_all, n = boards.size()]() -> Result<Outcome> {
                if (cancelled->exchange(true)) return err("late");
                return offer_all(std::vector<std::shared_ptr<const Contents>>(n));
            });
            if (late) {
                outcome = std::move(*late);
                log_line(kLogTag, "the clipboard's owner did not hand its content over within 3 s; it is not kept");
            } else {
                // The reads ended meanwhile.
                if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
                    return err("the desktop's main loop did not answer");
                outcome = answer.get();
            }
        }
        if (outcome.failure) return err(*outcome.failure);
        return std::shared_ptr<ClipboardLoan>(
            std::make_shared<Loan>(core_, std::move(outcome.offers), std::move(signal), outcome.held_text));
    }

private:
    std::shared_ptr<UiThread> ui_;
    std::shared_ptr<Core> core_;
    std::mutex lend_mutex_;
};

// The keeper's selections: how many it still owns.
int g_keeper_owned = 0;

}  // namespace

std::shared_ptr<Clipboard> make_clipboard(std::shared_ptr<UiThread> ui) {
    return std::make_shared<GtkClipboardService>(std::move(ui));
}

bool is_clipboard_keeper() {
    const char* value = std::getenv(kKeeperVariable);
    return value && std::string_view(value) == "1";
}

int run_clipboard_keeper(int* argc, char*** argv) {
    ::unsetenv(kKeeperVariable);
    std::string input;
    char buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.append(buf, static_cast<size_t>(n));
    }
    ::close(0);
    auto boards = decode(input);
    if (!boards) return 2;
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(argc, argv)) return 1;
    for (const auto& [board, contents] : *boards)
        if (serve(board, contents, [] {
                if (--g_keeper_owned == 0) gtk_main_quit();
            }))
            ++g_keeper_owned;
    if (g_keeper_owned == 0) return 1;
    gdk_display_sync(gdk_display_get_default());
    const char ready[] = "ready\n";
    if (::write(1, ready, sizeof ready - 1) < 0) return 1;
    ::close(1);
    gtk_main();
    return 0;
}

}  // namespace tw::platform::gtk
