// "This runs on that thread only", checked in debug builds: `TW_ASSERT_ON_THREAD(on_it, "the UI thread")`
// ends the program with a log line naming the place when `on_it` (a cheap identity test, such as
// `loop.is_loop_thread()`) is false. A release build (NDEBUG) evaluates nothing.
#pragma once

namespace tw {

[[noreturn]] void wrong_thread(const char* which, const char* file, int line, const char* function);

}  // namespace tw

#ifdef NDEBUG
#define TW_ASSERT_ON_THREAD(on_it, which) ((void)0)
#else
#define TW_ASSERT_ON_THREAD(on_it, which) \
    ((on_it) ? (void)0 : ::tw::wrong_thread(which, __FILE__, __LINE__, __func__))
#endif
