#include "x11/capture.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/capture_layer.hpp"
#include "capture/memory_frames.hpp"
#include "x11/connection.hpp"

namespace tw::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrameRate = 30;
// How long after a window's pixmap was named its first frame comes.
constexpr auto kRedrawWait = std::chrono::milliseconds(100);
// Every this many frames a monitor's place and size are read again.
constexpr uint64_t kMonitorRereadFrames = kFrameRate;

std::string capture_error(const std::string& detail) {
    return kGraphicsCaptureErrorPrefix + detail;
}

// What the server offers for capture.
struct Extensions {
    bool shm = false;
    bool composite = false;  // 0.2 or later: NameWindowPixmap
    bool xfixes = false;
};

Extensions query_extensions(Display* d) {
    Extensions e;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    e.shm = XShmQueryVersion(d, &major, &minor, &pixmaps);
    int event_base = 0, error_base = 0;
    if (XCompositeQueryExtension(d, &event_base, &error_base)) {
        major = 0;
        minor = 2;
        e.composite = XCompositeQueryVersion(d, &major, &minor) && (major > 0 || minor >= 2);
    }
    if (XFixesQueryExtension(d, &event_base, &error_base)) {
        major = 4;
        minor = 0;
        e.xfixes = XFixesQueryVersion(d, &major, &minor) && major >= 1;
    }
    return e;
}

// Pixels of a drawable of that depth arrive as the frames want them: 32 bits, bytes blue, green, red, alpha.
bool bgra_layout(Display* d, Visual* visual, int depth) {
    if (ImageByteOrder(d) != LSBFirst || !visual) return false;
    if (visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(d, &count);
    bool ok = false;
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth) ok = formats[i].bits_per_pixel == 32;
    if (formats) XFree(formats);
    return ok;
}

// The image the server writes a drawable's pixels into: one shared segment while the size and depth stay
// (MIT-SHM), else a new image from each XGetImage.
class Grabber {
  public:
    Grabber(Connection& c, bool shm) : c_(c), shm_(shm) {}
    ~Grabber() { release(); }
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    // Reads `w` x `h` pixels at (x, y) of the drawable; the X error code, 0 when the pixels are in.
    int read(Drawable drawable, Visual* visual, int depth, int x, int y, uint32_t w, uint32_t h) {
        Display* d = c_.display();
        if (shm_ && (!image_ || image_->width != static_cast<int>(w) ||
                     image_->height != static_cast<int>(h) || depth_ != depth)) {
            release();
            if (!make_shared_image(visual, depth, w, h)) shm_ = false;
        }
        ErrorTrap trap(c_);
        if (shm_) {
            const Bool ok = XShmGetImage(d, drawable, image_, x, y, AllPlanes);
            const int code = trap.finish();
            return code != 0 ? code : (ok ? 0 : BadImplementation);
        }
        XImage* fresh = XGetImage(d, drawable, x, y, w, h, AllPlanes, ZPixmap);
        const int code = trap.finish();
        if (code != 0 || !fresh) {
            if (fresh) XDestroyImage(fresh);
            return code != 0 ? code : BadImplementation;
        }
        release();
        image_ = fresh;
        depth_ = depth;
        return 0;
    }

    std::byte* data() const { return reinterpret_cast<std::byte*>(image_->data); }
    uint32_t pitch() const { return static_cast<uint32_t>(image_->bytes_per_line); }
    bool shared() const { return shm_; }

  private:
    bool make_shared_image(Visual* visual, int depth, uint32_t w, uint32_t h) {
        Display* d = c_.display();
        image_ = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info_, w, h);
        if (!image_) return false;
        info_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        if (info_.shmid < 0) {
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        void* at = shmat(info_.shmid, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            shmctl(info_.shmid, IPC_RMID, nullptr);
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        info_.shmaddr = image_->data = static_cast<char*>(at);
        info_.readOnly = False;
        ErrorTrap trap(c_);
        XShmAttach(d, &info_);
        const int code = trap.finish();
        // The segment goes once both sides have detached, also when this process ends without detaching.
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (code != 0) {  // a server that cannot see our segments (another host, another IPC namespace)
            shmdt(info_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        attached_ = true;
        depth_ = depth;
        return true;
    }

    void release() {
        if (!image_) return;
        if (attached_) {
            ErrorTrap trap(c_);
            XShmDetach(c_.display(), &info_);
            (void)trap.finish();
            shmdt(info_.shmaddr);
            image_->data = nullptr;
            attached_ = false;
        }
        XDestroyImage(image_);
        image_ = nullptr;
    }

    Connection& c_;
    bool shm_;
    XImage* image_ = nullptr;
    XShmSegmentInfo info_{};
    bool attached_ = false;
    int depth_ = 0;
};

// Blends XFixes' cursor (premultiplied ARGB) into a BGRA picture whose top-left lies at (origin_x, origin_y)
// of the root window.
void blend_cursor(Display* d, std::byte* pixels, uint32_t pitch, uint32_t w, uint32_t h, int origin_x,
                  int origin_y) {
    XFixesCursorImage* cursor = XFixesGetCursorImage(d);
    if (!cursor) return;
    const int left = cursor->x - cursor->xhot - origin_x, top = cursor->y - cursor->yhot - origin_y;
    for (int cy = 0; cy < cursor->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= static_cast<int>(h)) continue;
        for (int cx = 0; cx < cursor->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= static_cast<int>(w)) continue;
            // Xlib hands the 32-bit pixels as longs.
            const auto argb = static_cast<uint32_t>(cursor->pixels[size_t(cy) * cursor->width + cx]);
            const uint32_t a = argb >> 24;
            if (a == 0) continue;
            auto* px = reinterpret_cast<uint8_t*>(pixels + size_t(y) * pitch + size_t(x) * 4);
            for (int ch = 0; ch < 3; ++ch) {
                const uint32_t src = (argb >> (8 * ch)) & 0xff;
                px[ch] = static_cast<uint8_t>(std::min<uint32_t>(255, src + px[ch] * (255 - a) / 255));
            }
        }
    }
    XFree(cursor);
}

// One running capture: its connection, its target, its frame thread.
class X11Session final : public CaptureSession {
  public:
    X11Session(std::unique_ptr<Connection> connection, Extensions ext, std::shared_ptr<Monitors> monitors,
               const CaptureSettings& settings, FrameCallback on_frame, ClosedCallback on_closed)
        : c_(std::move(connection)),
          ext_(ext),
          monitors_(std::move(monitors)),
          item_(settings.item),
          cursor_(settings.cursor == CursorSetting::WithCursor && ext.xfixes),
          grabber_(*c_, ext.shm),
          device_([](uint32_t width) { return width * 4; }),
          on_frame_(std::move(on_frame)),
          on_closed_(std::move(on_closed)) {}

    // Finds the item and prepares its reads; the layer's texts when it cannot.
    Result<void> prepare() {
        std::lock_guard lk(c_->mutex());
        Display* d = c_->display();
        if (item_.kind == CaptureItem::Kind::Monitor) {
            if (!read_monitor()) return err(kFailedToConvertItem);
            if (!bgra_layout(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d))))
                return err(capture_error("the display's pixel format is not 32-bit BGRA"));
            return {};
        }
        if (!ext_.composite)
            return err(
                capture_error("the X server has no Composite extension (0.2 or later) for window capture"));
        if (item_.handle <= 0 || item_.handle > 0xffffffffLL) return err(kFailedToConvertItem);
        client_ = static_cast<Window>(item_.handle);
        ErrorTrap trap(*c_);
        XSelectInput(d, client_, StructureNotifyMask);
        if (trap.finish() != 0) return err(kFailedToConvertItem);
        if (!attach_frame()) return err(kFailedToConvertItem);
        if (!bgra_layout(d, visual_, depth_))
            return err(capture_error("the window's pixel format is not 32-bit BGRA"));
        return {};
    }

    void begin() {
        thread_ = std::thread([this] { run(); });
    }

    ~X11Session() override {
        {
            std::lock_guard lk(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        std::lock_guard lk(c_->mutex());
        detach_frame();
    }

  private:
    // ---- Monitor ----

    bool read_monitor() {
        auto display = monitors_->display(item_.handle);
        if (!display) return false;
        const int32_t display_right = static_cast<int32_t>(int64_t{display->x} + display->width),
                      display_bottom = static_cast<int32_t>(int64_t{display->y} + display->height);
        // The part of the monitor the root window holds now (a monitor may reach beyond it while modes
        // change); Xlib's own idea of the screen's size is not kept up to date.
        Window root = 0;
        int rx = 0, ry = 0;
        unsigned int rw = 0, rh = 0, border = 0, depth = 0;
        ErrorTrap trap(*c_);
        const Status got =
            XGetGeometry(c_->display(), c_->root(), &root, &rx, &ry, &rw, &rh, &border, &depth);
        if (trap.finish() != 0 || !got) return false;
        const int root_w = static_cast<int>(rw), root_h = static_cast<int>(rh);
        const int left = std::clamp(display->x, 0, root_w), top = std::clamp(display->y, 0, root_h);
        const int right = std::clamp(display_right, left, root_w),
                  bottom = std::clamp(display_bottom, top, root_h);
        x_ = left;
        y_ = top;
        width_ = static_cast<uint32_t>(right - left);
        height_ = static_cast<uint32_t>(bottom - top);
        return true;
    }

    // ---- Window ----

    // The client's top-level ancestor (the window manager's frame, or the client itself), redirected, with
    // its pixmap named when it is shown.
    bool attach_frame() {
        Display* d = c_->display();
        ErrorTrap trap(*c_);
        Window w = client_, top = client_;
        for (;;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
            if (children) XFree(children);
            if (parent == 0 || parent == root) {
                top = w;
                break;
            }
            w = parent;
        }
        XWindowAttributes a{};
        const Status got = XGetWindowAttributes(d, top, &a);
        if (trap.finish() != 0 || !got) return false;
        frame_ = top;
        visual_ = a.visual;
        depth_ = a.depth;
        ErrorTrap select(*c_);
        if (frame_ != client_) XSelectInput(d, frame_, StructureNotifyMask);
        (void)select.finish();
        // Automatic redirection: the server keeps the window's pixels off the screen and still shows it; a
        // compositing manager's own redirection serves as well when ours is refused.
        ErrorTrap redirect(*c_);
        XCompositeRedirectWindow(d, frame_, CompositeRedirectAutomatic);
        redirected_ = redirect.finish() == 0;
        name_pixmap(a.map_state == IsViewable);
        return true;
    }

    void detach_frame() {
        Display* d = c_->display();
        ErrorTrap trap(*c_);
        if (pixmap_) XFreePixmap(d, pixmap_);
        pixmap_ = 0;
        if (redirected_ && frame_) XCompositeUnredirectWindow(d, frame_, CompositeRedirectAutomatic);
        redirected_ = false;
        (void)trap.finish();
    }

    void name_pixmap(bool viewable) {
        Display* d = c_->display();
        ErrorTrap trap(*c_);
        if (pixmap_) XFreePixmap(d, pixmap_);
        pixmap_ = 0;
        if (!viewable) {
            (void)trap.finish();
            return;
        }
        const Pixmap p = XCompositeNameWindowPixmap(d, frame_);
        Window root = 0;
        int x = 0, y = 0;
        unsigned int w = 0, h = 0, border = 0, depth = 0;
        const Status got = XGetGeometry(d, p, &root, &x, &y, &w, &h, &border, &depth);
        if (trap.finish() != 0 || !got) {
            ErrorTrap free_trap(*c_);
            XFreePixmap(d, p);
            (void)free_trap.finish();
            return;
        }
        pixmap_ = p;
        width_ = w;
        height_ = h;
        not_before_ = Clock::now() + kRedrawWait;
    }

    bool client_exists() {
        XWindowAttributes a{};
        ErrorTrap trap(*c_);
        const Status got = XGetWindowAttributes(c_->display(), client_, &a);
        return trap.finish() == 0 && got;
    }

    // What the window's events say; false once the client is gone.
    bool follow_window_events() {
        Display* d = c_->display();
        bool rename = false, refind = false;
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            switch (e.type) {
                case DestroyNotify:
                    if (e.xdestroywindow.window == client_) return false;
                    if (e.xdestroywindow.window == frame_) refind = true;
                    break;
                case UnmapNotify:
                    if (e.xunmap.window == frame_ || e.xunmap.window == client_) rename = true;
                    break;
                case MapNotify:
                    if (e.xmap.window == frame_ || e.xmap.window == client_) rename = true;
                    break;
                case ConfigureNotify:
                    if (e.xconfigure.window == frame_ &&
                        (static_cast<uint32_t>(e.xconfigure.width + 2 * e.xconfigure.border_width) !=
                             width_ ||
                         static_cast<uint32_t>(e.xconfigure.height + 2 * e.xconfigure.border_width) !=
                             height_))
                        rename = true;
                    break;
                case ReparentNotify:
                    if (e.xreparent.window == client_) refind = true;
                    break;
                default:
                    break;
            }
        }
        if (refind) {
            detach_frame();
            frame_ = 0;
            if (!attach_frame()) return client_exists();
        } else if (rename) {
            XWindowAttributes a{};
            ErrorTrap trap(*c_);
            const Status got = XGetWindowAttributes(d, frame_, &a);
            if (trap.finish() != 0 || !got) return client_exists();
            name_pixmap(a.map_state == IsViewable);
        }
        return true;
    }

    // ---- The frame thread ----

    // Reads one frame; false when nothing is to be delivered now.
    bool grab(int& origin_x, int& origin_y) {
        Display* d = c_->display();
        if (item_.kind == CaptureItem::Kind::Monitor) {
            if (width_ == 0 || height_ == 0) return false;
            origin_x = x_;
            origin_y = y_;
            const int code = grabber_.read(DefaultRootWindow(d), DefaultVisual(d, DefaultScreen(d)),
                                           DefaultDepth(d, DefaultScreen(d)), x_, y_, width_, height_);
            // A read that failed (the screen shrank under it): the monitor is read again at once.
            if (code != 0) frames_since_monitor_read_ = kMonitorRereadFrames;
            return code == 0;
        }
        if (!pixmap_ || Clock::now() < not_before_) return false;
        if (grabber_.read(pixmap_, visual_, depth_, 0, 0, width_, height_) != 0) {
            pixmap_lost_ = true;
            return false;
        }
        if (cursor_) {
            ErrorTrap trap(*c_);
            Window child = 0;
            int fx = 0, fy = 0;
            XTranslateCoordinates(d, frame_, DefaultRootWindow(d), 0, 0, &fx, &fy, &child);
            XWindowAttributes a{};
            XGetWindowAttributes(d, frame_, &a);
            (void)trap.finish();
            // The pixmap holds the window's border too.
            origin_x = fx - a.border_width;
            origin_y = fy - a.border_width;
        }
        return true;
    }

    void run() {
        const auto start = Clock::now();
        const auto period = std::chrono::nanoseconds(1'000'000'000 / kFrameRate);
        // Signed slots: an unsigned count would make the durations unsigned, and a slot still ahead would
        // look hugely late.
        for (int64_t n = 0;; ++n) {
            {
                std::unique_lock lk(mutex_);
                const auto late = Clock::now() - (start + n * period);
                if (late > 2 * period) n = (Clock::now() - start) / period;
                cv_.wait_until(lk, start + n * period, [&] { return stopping_; });
                if (stopping_) return;
            }
            std::unique_lock lk(c_->mutex());
            if (c_->lost()) {
                lk.unlock();
                on_closed_();
                return;
            }
            if (item_.kind == CaptureItem::Kind::Window) {
                bool alive = follow_window_events();
                if (alive && pixmap_lost_) {
                    pixmap_lost_ = false;
                    alive = client_exists();
                    if (alive) name_pixmap(true);
                }
                if (!alive) {
                    lk.unlock();
                    on_closed_();
                    return;
                }
            } else if (++frames_since_monitor_read_ >= kMonitorRereadFrames) {
                frames_since_monitor_read_ = 0;
                if (!read_monitor()) {
                    lk.unlock();
                    on_closed_();
                    return;
                }
            }
            const int64_t time = monotonic_100ns();
            int origin_x = 0, origin_y = 0;
            if (!grab(origin_x, origin_y)) continue;
            if (cursor_)
                blend_cursor(c_->display(), grabber_.data(), grabber_.pitch(), width_, height_, origin_x,
                             origin_y);
            lk.unlock();
            TextureDesc desc;
            desc.width = width_;
            desc.height = height_;
            MemoryTexture texture(desc, grabber_.data(), grabber_.pitch());
            MemoryFrame frame(texture, device_, time);
            on_frame_(frame);
        }
    }

    std::unique_ptr<Connection> c_;
    Extensions ext_;
    std::shared_ptr<Monitors> monitors_;
    CaptureItem item_;
    bool cursor_;
    Grabber grabber_;
    MemoryDevice device_;
    FrameCallback on_frame_;
    ClosedCallback on_closed_;

    // What is read: a monitor's rectangle of the root window, or a window's pixmap; both sized here.
    int x_ = 0, y_ = 0;
    uint32_t width_ = 0, height_ = 0;
    uint64_t frames_since_monitor_read_ = 0;
    Window client_ = 0, frame_ = 0;
    Pixmap pixmap_ = 0;
    bool pixmap_lost_ = false;
    bool redirected_ = false;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    Clock::time_point not_before_{};

    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

class X11CaptureSystem final : public CaptureSystem, public CaptureSupport {
  public:
    X11CaptureSystem(const char* display_name, std::shared_ptr<Monitors> monitors)
        : monitors_(std::move(monitors)) {
        if (display_name) display_name_ = display_name;
        auto probe = open();
        if (!probe) {
            probe_error_ = probe.error();
            return;
        }
        std::lock_guard lk((*probe)->mutex());
        ext_ = query_extensions((*probe)->display());
    }

    Result<void> initialize_runtime() override { return {}; }
    Result<void> create_dispatcher_queue() override { return {}; }
    Result<void> shut_down_dispatcher_queue() override { return {}; }
    void uninitialize_runtime() override {}

    Result<std::unique_ptr<CaptureSession>> start_session(const CaptureSettings& settings,
                                                          FrameCallback on_frame,
                                                          ClosedCallback on_closed) override {
        if (settings.pixel_format != PixelFormat::Bgra8)
            return err(capture_error("only the BGRA8 pixel format is captured"));
        if (settings.cursor == CursorSetting::WithCursor && !ext_.xfixes)
            return err(kCursorToggleUnsupported);
        auto connection = open();
        if (!connection) return err(capture_error(connection.error()));
        Extensions ext;
        {
            std::lock_guard lk((*connection)->mutex());
            ext = query_extensions((*connection)->display());
        }
        auto session = std::make_unique<X11Session>(std::move(*connection), ext, monitors_, settings,
                                                    std::move(on_frame), std::move(on_closed));
        if (auto ready = session->prepare(); !ready) return std::move(ready).take_error();
        session->begin();
        return std::unique_ptr<CaptureSession>(std::move(session));
    }

    Result<bool> is_property_present(std::string_view type_name, std::string_view property) override {
        if (probe_error_) return err(*probe_error_);
        if (type_name != kCaptureSessionType) return false;
        if (property == "IsCursorCaptureEnabled") return ext_.xfixes;
        return property == "IsBorderRequired";
    }
    Result<bool> is_api_contract_present(std::string_view contract, uint16_t) override {
        if (probe_error_) return err(*probe_error_);
        return contract == kUniversalApiContract;
    }
    Result<bool> is_capture_supported() override {
        if (probe_error_) return err(*probe_error_);
        return true;
    }

  private:
    Result<std::unique_ptr<Connection>> open() {
        return Connection::open(display_name_ ? display_name_->c_str() : nullptr);
    }

    std::optional<std::string> display_name_;
    std::shared_ptr<Monitors> monitors_;
    Extensions ext_;
    std::optional<std::string> probe_error_;
};

}  // namespace

std::shared_ptr<ScreenCapture> make_x11_capture(const char* display_name,
                                                std::shared_ptr<Monitors> monitors) {
    auto system = std::make_shared<X11CaptureSystem>(display_name, std::move(monitors));
    return std::make_shared<CaptureLayer>(system, system);
}

}  // namespace tw::platform::x11
