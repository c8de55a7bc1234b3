#include "app/assembly.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>

#include "app/owner.hpp"
#include "app/quit_signals.hpp"
#include "app/recorders.hpp"
#include "app/router.hpp"
#include "app/shell.hpp"
#include "base/log.hpp"
#include "config/paths.hpp"
#include "host/plugins/basic.hpp"
#include "host/plugins/desktop.hpp"
#include "host/plugins/updater.hpp"
#include "config/context.hpp"
#include "dictate/paste.hpp"
#include "dictate/session.hpp"
#include "meeting/detector.hpp"
#include "host/headless.hpp"
#include "config/grant.hpp"
#include "permissions/fs_scope.hpp"

namespace tw::app {

namespace {
std::atomic<int> private_sockets{0};
}

Result<std::filesystem::path> default_instance_socket() {
    if (const char* p = std::getenv("TALLOWICK_INSTANCE_SOCKET"); p && *p) return std::filesystem::path(p);
    auto dir = permissions::user_temp_dir();
    if (!dir) return dir;
    return *dir / "instance.sock";
}

namespace {

// The file-system plug-in's folders and its scope check: the application data folder and this user's private
// temporary folder.
host::FsScope fs_scope() {
    permissions::ScopeDirs dirs;
    dirs.allow = permissions::fs_scope_allow();
    dirs.deny = permissions::fs_scope_deny();
    if (auto d = app_data_dir()) dirs.app_data = *d;
    if (auto t = permissions::user_temp_dir()) dirs.temp = *t;
    host::FsScope s;
    if (!dirs.app_data.empty())
        for (auto b : {host::BaseDirectory::AppData, host::BaseDirectory::AppConfig, host::BaseDirectory::AppLocalData})
            s.base_dirs.emplace(b, dirs.app_data);
    if (!dirs.temp.empty()) s.base_dirs.emplace(host::BaseDirectory::Temp, dirs.temp);
    s.admit = [dirs](const std::filesystem::path& p) { return permissions::fs_scoped_path(p, dirs); };
    return s;
}

}  // namespace

host::Builder make_builder(const Environment& env) {
    host::Builder builder;
    std::filesystem::path socket;
    if (env.instance_socket) {
        socket = *env.instance_socket;
    } else {
        auto dir = permissions::user_temp_dir();
        socket = (dir ? *dir : std::filesystem::temp_directory_path()) /
                 ("instance-" + std::to_string(::getpid()) + "-" + std::to_string(++private_sockets) + ".sock");
    }
    builder.plugin(host::make_single_instance_plugin(socket, env.args, &on_second_instance));
    builder.plugin(host::make_deep_link_plugin(env.args));
    builder.plugin(host::make_notification_plugin());
    builder.plugin(host::make_positioner_plugin());
    builder.plugin(host::make_autostart_plugin({}));
    builder.plugin(host::make_shell_plugin());
    builder.plugin(host::make_fs_plugin(fs_scope()));
    builder.plugin(host::make_clipboard_plugin());
    host::UpdaterOptions updater;
    updater.installer = env.platform.installer;
    if (auto dir = permissions::user_temp_dir()) updater.download_dir = *dir;
    builder.plugin(host::make_updater_plugin(std::move(updater)));
    builder.plugin(host::make_process_plugin());
    builder.plugin(host::make_global_shortcut_plugin(&on_dictate_hotkey));
    builder.manage(std::make_shared<dictate::DictateSession>());
    builder.manage(std::make_shared<Owner>());
    builder.manage(std::make_shared<Recorders>());
    builder.manage(std::make_shared<RecoveredRecordings>());
    builder.manage(std::make_shared<dictate::ClipboardReturns>());
    builder.manage(std::make_shared<meeting::MeetingDetector>());
    builder.invoke_handler(&invoke_router);
    builder.setup(&setup_app);
    return builder;
}

namespace {

struct ContextJob {
    host::Context context;
    std::string failure;
    bool failed = false;
};

void* context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = config::make_context();
    } catch (const std::exception& e) {
        job->failed = true;
        job->failure = e.what();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

}  // namespace

host::Context create_context() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) host::panic("unable to create thread with 8MiB stack");
    pthread_setname_np(thread, "tw-context");
    pthread_join(thread, nullptr);
    if (job.failed) {
        log_line("", "the generated application context panicked during its creation: " + job.failure);
        std::_Exit(101);
    }
    return std::move(job.context);
}

std::unique_ptr<host::App> build_app(Environment env) {
    host::Builder builder = make_builder(env);
    auto app = builder.build(create_context(), std::move(env.platform), std::move(env.webview));
    if (!app) host::panic("error while building the application: " + app.error());
    return std::move(*app);
}

void quit_on_signals(const host::AppHandle& app) {
    std::weak_ptr<host::AppCore> weak = app.core();
    auto installed = QuitSignals::install([weak](int signal) {
        auto core = weak.lock();
        if (!core) return;
        host::AppHandle handle(core);
        (void)handle.run_on_main_thread([handle, signal] {
            auto owner = handle.try_state<Owner>();
            if (!owner || owner->quit_requested()) return;
            log_line("[tallowick]", signal_name(signal) + ": stopping every recording, then quitting");
            owner->request_quit();
            handle.request_exit(0);
        });
    });
    if (!installed) return log_line("[tallowick]", installed.error());
    std::shared_ptr<QuitSignals> watch = std::move(*installed);
    if (auto owner = app.try_state<Owner>()) owner->adopt("quit signals", [watch]() mutable { watch.reset(); });
}

void on_run_event(const host::AppHandle& app, const host::RunEvent& event) {
    if (event.kind() != host::RunEventKind::ExitRequested || event.code() == host::kRestartExitCode) return;
    if (auto owner = app.try_state<Owner>(); owner && owner->quit_requested()) return;
    event.prevent_exit();
}

}  // namespace tw::app
