// What the application owns that runs on beyond a call: the recorders with their recordings, the tray status
// thread, the quit-signal watch. Each part is adopted with the work that ends it (a recording stopped as its
// stop does, a thread told to end and joined); `stop_all` ends them once, in the reverse order of their
// adoption (a part adopted later may lean on one adopted earlier, never the other way), and the owner's
// destructor does it when nobody did, so that nothing the application started outlives it. More parts are
// adopted the same way (the other long-running threads: the meeting detector, the dictation stream, ...).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tw::app {

class Owner {
  public:
    Owner() = default;
    ~Owner();
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    // `stop` ends the part and returns once nothing of it runs. A part adopted after `stop_all` began is ended
    // at once.
    void adopt(std::string name, std::function<void()> stop);
    // Ends every part, the last adopted first; a second call (or one that overlaps) returns once the first is
    // done.
    void stop_all();

    // A quit was asked for (a signal from the desktop's log-out, say): the application's run lets its exit
    // through, and then everything is stopped.
    void request_quit();
    bool quit_requested() const;

    // The names of the parts still adopted, in their order.
    std::vector<std::string> parts() const;

  private:
    struct Part {
        std::string name;
        std::function<void()> stop;
    };
    mutable std::mutex mutex_;
    std::vector<Part> parts_;
    bool stopping_ = false;
    bool quit_ = false;
    std::mutex stop_mutex_;  // held by the one `stop_all` that ends the parts
};

}  // namespace tw::app
