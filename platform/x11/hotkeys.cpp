#include "x11/hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <thread>

namespace tw::platform::x11 {

namespace {

KeySym keysym_of_key(const std::string& key) {
    if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z')
        return XK_a + (key[3] - 'A');
    if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9')
        return XK_0 + (key[5] - '0');
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
        int n = 0;
        for (size_t i = 1; i < key.size(); ++i) {
            if (key[i] < '0' || key[i] > '9') return NoSymbol;
            n = n * 10 + (key[i] - '0');
        }
        return n >= 1 && n <= 24 && key[1] != '0' ? XK_F1 + (n - 1) : NoSymbol;
    }
    static const std::map<std::string, KeySym> named = {
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Escape", XK_Escape},
        {"Tab", XK_Tab},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Prior},
        {"PageDown", XK_Next},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"Minus", XK_minus},
        {"Equal", XK_equal},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Backslash", XK_backslash},
        {"Semicolon", XK_semicolon},
        {"Quote", XK_apostrophe},
        {"Backquote", XK_grave},
        {"Comma", XK_comma},
        {"Period", XK_period},
        {"Slash", XK_slash},
    };
    auto it = named.find(key);
    return it == named.end() ? NoSymbol : it->second;
}

struct Grab {
    Hotkey hotkey;
    KeySym sym = NoSymbol;
    KeyCode code = 0;  // 0 while the keymap has no key for it, or another client holds it (no grab)
    unsigned int modifiers = 0;
    std::function<void(KeyState)> handler;
    bool down = false;
    // Kept (`keep_hotkey`): told of every change of holding; tried again while it has no grab.
    HotkeyHeld held;
};

// How often a kept hotkey without its grab is tried again: X tells nobody when another client lets a key go.
constexpr std::chrono::milliseconds kRetryPeriod{500};

}  // namespace

struct X11Hotkeys::Loop {
    std::unique_ptr<Connection> connection;
    int wake = -1;
    std::thread thread;

    struct Command {
        std::function<Result<void>()> work;
        std::promise<Result<void>>* answer;
    };
    std::mutex mutex;  // guards `commands` and `stopping`
    std::deque<Command> commands;
    bool stopping = false;

    // Only the thread touches these.
    std::map<std::string, Grab> grabs;  // by the combination's text
    unsigned int num_lock = 0;
    unsigned int super = Mod4Mask;
    std::chrono::steady_clock::time_point next_retry;

    explicit Loop(std::unique_ptr<Connection> c) : connection(std::move(c)) {}

    ~Loop() {
        if (thread.joinable()) {
            {
                std::lock_guard lk(mutex);
                stopping = true;
            }
            poke();
            thread.join();
        }
        if (wake >= 0) ::close(wake);
    }

    void poke() {
        const uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }

    // Runs the function on the thread and waits for its answer.
    Result<void> call(std::function<Result<void>()> f) {
        // A handler that registers or unregisters runs on the thread already.
        if (std::this_thread::get_id() == thread.get_id()) return f();
        std::promise<Result<void>> answer;
        auto future = answer.get_future();
        {
            std::lock_guard lk(mutex);
            if (stopping) return err("the hotkey service has stopped");
            commands.push_back(Command{std::move(f), &answer});
        }
        poke();
        return future.get();
    }

    Display* d() const { return connection->display(); }

    // The modifier bits of the lock keys and of Super, as the keymap gives them now.
    void read_modifiers() {
        num_lock = 0;
        super = Mod4Mask;
        XModifierKeymap* map = XGetModifierMapping(d());
        if (!map) return;
        const KeyCode num = XKeysymToKeycode(d(), XK_Num_Lock);
        const KeyCode super_l = XKeysymToKeycode(d(), XK_Super_L);
        for (int mod = 0; mod < 8; ++mod)
            for (int k = 0; k < map->max_keypermod; ++k) {
                const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
                if (code == 0) continue;
                if (code == num) num_lock = 1u << mod;
                if (code == super_l && mod >= 3) super = 1u << mod;
            }
        XFreeModifiermap(map);
    }

    // The combinations grabbed for the modifiers: also with Caps Lock and with Num Lock (`num`'s bit).
    static std::vector<unsigned int> variants(unsigned int modifiers, unsigned int num) {
        std::vector<unsigned int> out{modifiers, modifiers | LockMask};
        if (num) {
            out.push_back(modifiers | num);
            out.push_back(modifiers | num | LockMask);
        }
        return out;
    }

    // Drops the grabs made while Num Lock's bit was `num`.
    void ungrab(const Grab& g, unsigned int num) {
        if (g.code == 0) return;
        for (unsigned int m : variants(g.modifiers, num)) XUngrabKey(d(), g.code, m, connection->root());
    }
    void ungrab(const Grab& g) { ungrab(g, num_lock); }

    // The modifier bits of the hotkey with the keymap's modifiers as read last.
    unsigned int modifiers_of(const Hotkey& hotkey) const {
        unsigned int m = 0;
        if (hotkey.control) m |= ControlMask;
        if (hotkey.shift) m |= ShiftMask;
        if (hotkey.alt) m |= Mod1Mask;
        if (hotkey.super) m |= super;
        return m;
    }

    // Grabs the combination's key as the keymap has it now (every variant); the X error's code, 0 for none.
    // On an error nothing stays grabbed.
    int grab(Grab& g) {
        g.code = XKeysymToKeycode(d(), g.sym);
        g.modifiers = modifiers_of(g.hotkey);
        g.down = false;
        if (g.code == 0) return 0;
        ErrorTrap trap(*connection);
        for (unsigned int m : variants(g.modifiers, num_lock))
            XGrabKey(d(), g.code, m, connection->root(), False, GrabModeAsync, GrabModeAsync);
        const int error = trap.finish();
        if (error != 0) {
            // Drops the variants that were granted; another client's grabs are not ours to drop.
            ungrab(g);
            XSync(d(), False);
            g.code = 0;
        }
        return error;
    }

    // Why a grab of the hotkey failed with the X error `error` (0: the keymap has no key for it).
    std::string refusal(const Hotkey& hotkey, int error) const {
        const std::string name = hotkey.to_string();
        if (error == 0) return "the keyboard has no key for the hotkey " + name;
        if (error == BadAccess) return "HotKey already registered: " + name;
        char text[128] = "";
        XGetErrorText(d(), error, text, sizeof text);
        return "the X server refused the hotkey " + name + ": " + text;
    }

    // `held` set: the hotkey is kept (also when it cannot be grabbed now).
    Result<void> add(const Hotkey& hotkey, std::function<void(KeyState)> handler, HotkeyHeld held = {}) {
        const std::string name = hotkey.to_string();
        if (grabs.count(name)) return err("HotKey already registered: " + name);
        Grab g{hotkey, keysym_of_key(hotkey.key), 0, 0, std::move(handler), false, std::move(held)};
        if (g.sym == NoSymbol) return err("unsupported hotkey key: " + hotkey.key);
        read_modifiers();
        std::optional<std::string> refused;
        if (XKeysymToKeycode(d(), g.sym) == 0)
            refused = refusal(hotkey, 0);
        else if (const int error = grab(g); error != 0)
            refused = refusal(hotkey, error);
        if (refused && !g.held) return err(*refused);
        if (refused) next_retry = std::chrono::steady_clock::now() + kRetryPeriod;
        grabs.emplace(name, std::move(g));
        if (refused) return err(*refused);
        return {};
    }

    // Whether a kept hotkey waits for its grab.
    bool waiting() const {
        for (const auto& [name, g] : grabs)
            if (g.held && g.code == 0) return true;
        return false;
    }

    // The kept hotkeys without a grab, tried again; those that got one are told.
    void retry() {
        std::vector<HotkeyHeld> taken;
        for (auto& [name, g] : grabs)
            if (g.held && g.code == 0 && XKeysymToKeycode(d(), g.sym) != 0 && grab(g) == 0 && g.code != 0)
                taken.push_back(g.held);
        XSync(d(), False);
        for (auto& held : taken) held(std::nullopt);
    }

    // After the keymap changed: each hotkey is grabbed again where its key and modifiers are now. A key the
    // keymap no longer has, or one another client grabbed meanwhile, leaves the hotkey without a grab until a
    // later change gives it one, or, for a kept hotkey, until a retry gets it; a kept hotkey is told when it
    // lost or got its grab.
    void regrab() {
        const unsigned int old_num_lock = num_lock;
        read_modifiers();
        bool changed = false;
        std::vector<std::pair<HotkeyHeld, std::optional<std::string>>> told;
        for (auto& [name, g] : grabs) {
            if (g.code != 0 && g.code == XKeysymToKeycode(d(), g.sym) &&
                g.modifiers == modifiers_of(g.hotkey) && old_num_lock == num_lock)
                continue;
            const bool had = g.code != 0;
            ungrab(g, old_num_lock);
            const int error = grab(g);
            changed = true;
            if (!g.held) continue;
            if (g.code != 0 && !had) told.emplace_back(g.held, std::nullopt);
            if (g.code == 0 && had) told.emplace_back(g.held, refusal(g.hotkey, error));
        }
        if (changed) XSync(d(), False);
        if (waiting()) next_retry = std::chrono::steady_clock::now() + kRetryPeriod;
        for (auto& [held, conflict] : told) held(conflict);
    }

    Result<void> remove(const Hotkey& hotkey) {
        auto it = grabs.find(hotkey.to_string());
        if (it == grabs.end()) return {};
        ungrab(it->second);
        XSync(d(), False);
        grabs.erase(it);
        return {};
    }

    void deliver(Grab& g, KeyState state) {
        auto handler = g.handler;
        if (handler) handler(state);
    }

    void on_event(XEvent& event) {
        if (connection->keymap_changed(event)) {
            regrab();
            return;
        }
        if (event.type != KeyPress && event.type != KeyRelease) return;
        const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | super;
        for (auto& [name, g] : grabs) {
            if (g.code != event.xkey.keycode) continue;
            if (event.type == KeyPress) {
                if ((event.xkey.state & relevant) != g.modifiers || g.down) continue;
                g.down = true;
                deliver(g, KeyState::Pressed);
            } else if (g.down) {
                // Without detectable auto-repeat, a repeat is a release and a press at the same time.
                if (XEventsQueued(d(), QueuedAfterReading)) {
                    XEvent next;
                    XPeekEvent(d(), &next);
                    if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
                        next.xkey.time == event.xkey.time) {
                        XNextEvent(d(), &next);
                        continue;
                    }
                }
                g.down = false;
                deliver(g, KeyState::Released);
            }
        }
    }

    void run() {
        std::unique_lock lk(connection->mutex());
        Bool supported = False;
        XkbSetDetectableAutoRepeat(d(), True, &supported);
        connection->watch_keymap();
        XSync(d(), False);
        pollfd fds[2] = {{ConnectionNumber(d()), POLLIN, 0}, {wake, POLLIN, 0}};
        while (true) {
            std::deque<Command> todo;
            bool stop = false;
            {
                std::lock_guard guard(mutex);
                todo.swap(commands);
                stop = stopping;
            }
            for (auto& c : todo) c.answer->set_value(c.work());
            if (stop) break;
            while (!connection->lost() && XPending(d())) {
                XEvent event;
                XNextEvent(d(), &event);
                on_event(event);
            }
            // While a kept hotkey waits for its grab, the loop wakes to try it again.
            int timeout = -1;
            if (!connection->lost() && waiting()) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= next_retry) {
                    retry();
                    next_retry = now + kRetryPeriod;
                    continue;
                }
                timeout =
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next_retry - now).count());
            }
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                (void)!::read(wake, &count, sizeof count);
            }
            // A lost connection stays readable: listen only for commands from then on.
            if (connection->lost()) fds[0].fd = -1;
        }
        for (auto& [name, g] : grabs) ungrab(g);
        grabs.clear();
        XSync(d(), False);
        // Once the loop has ended, no command waits for it.
        std::lock_guard guard(mutex);
        stopping = true;
        for (auto& c : commands) c.answer->set_value(err("the hotkey service has stopped"));
        commands.clear();
    }
};

X11Hotkeys::X11Hotkeys(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

X11Hotkeys::~X11Hotkeys() = default;

Result<std::shared_ptr<X11Hotkeys>> X11Hotkeys::start(std::unique_ptr<Connection> connection) {
    auto loop = std::make_unique<Loop>(std::move(connection));
    loop->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loop->wake < 0)
        return err(std::string("cannot create the hotkey thread's wake-up: ") + std::strerror(errno));
    try {
        loop->thread = std::thread([l = loop.get()] { l->run(); });
    } catch (const std::system_error& e) {
        return err(std::string("cannot start the hotkey thread: ") + e.what());
    }
    return std::shared_ptr<X11Hotkeys>(new X11Hotkeys(std::move(loop)));
}

Result<void> X11Hotkeys::register_hotkey(const Hotkey& hotkey, std::function<void(KeyState)> handler) {
    return loop_->call([&] { return loop_->add(hotkey, std::move(handler)); });
}

Result<void> X11Hotkeys::keep_hotkey(const Hotkey& hotkey, std::function<void(KeyState)> handler,
                                     HotkeyHeld held) {
    if (!held) held = [](const std::optional<std::string>&) {};
    return loop_->call([&] { return loop_->add(hotkey, std::move(handler), std::move(held)); });
}

Result<void> X11Hotkeys::unregister_hotkey(const Hotkey& hotkey) {
    return loop_->call([&] { return loop_->remove(hotkey); });
}

}  // namespace tw::platform::x11
