#include "run/run.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/application.hpp"
#include "app/event_loop.hpp"
#include "app/fatal.hpp"
#include "app/log.hpp"
#include "app/standard_error.hpp"
#include "core/bridge/z85.hpp"
#include "core/config/package.hpp"
#include "core/config/site.hpp"
#include "core/url/url.hpp"
#include "window/color_scheme.hpp"
#include "web/web_context.hpp"
#include "window/main_window.hpp"

namespace fernlake_lib {
namespace {

using namespace fernlake;

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<config::AppContext> result;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result.emplace(config::make_app_context());
  } catch (const std::exception& e) {
    // The routine's own message; the main thread adds its line and exits.
    app::write_standard_error_line(std::string("building the start-up context aborted: ") +
                                   e.what());
  }
  return nullptr;
}

// Builds the start-up context on a thread of its own with an 8 MiB stack and
// waits for it.
config::AppContext build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_thread_stack);
  ContextJob job;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) app::fatal("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_setname_np(thread, "fernlake-ctx");
  pthread_join(thread, nullptr);
  if (!job.result) app::fatal_line("failed to build the generated start-up context");
  return std::move(*job.result);
}

app::Environment read_command_line() {
  app::Environment env;
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    env.args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return env;
}

void on_activate(GApplication*, gpointer data) {
  static_cast<app::EventLoop*>(data)->post(app::LoopStarted{});
}

}  // namespace

void run() {
  // Before any thread or helper process exists.
  app::reserve_standard_error();
  app::keep_crash_reports();
  // A write to a closed pipe fails instead of ending the process; every
  // other signal keeps its default action.
  std::signal(SIGPIPE, SIG_IGN);
  app::discard_library_diagnostics();

  config::AppContext context = build_context_on_thread();
  app::Environment env = read_command_line();

  // The loop belongs to the process's main thread.
  if (::syscall(SYS_gettid) != ::getpid())
    app::fatal("Failed to initialize gtk backend!", "the event loop must run on the main thread");

  GMainContext* main_context = g_main_context_default();
  g_main_context_acquire(main_context);
  g_main_context_push_thread_default(main_context);

  // The session bus is judged before GTK starts: the toolkit's
  // accessibility bridge connects to it while GTK initialises, with no time
  // limit. The colour-scheme listener's connection is that judgement; the
  // portal's answer is in by the time the window wants it.
  static app::EventLoop loop;
  if (auto listening = window::start_color_scheme_listener(loop); !listening)
    app::fatal("failed to spawn thread", listening.error().text());
  window::give_up_broken_session_bus();

  // Only the program path reaches GTK: no option is read from the command
  // line, but GTK's environment (the display, for one) still applies.
  std::string program = env.args.empty() ? std::string("fernlake") : env.args.front();
  int gtk_argc = 1;
  char* gtk_argv_storage[] = {program.data(), nullptr};
  char** gtk_argv = gtk_argv_storage;
  // Desktops match a window to its desktop entry by the Wayland app id or
  // the X11 WM_CLASS, which GTK takes from the program name: it is the
  // entry's id, not the file name, so the match holds without an
  // application id. The class and the name shown for the program stay the
  // product's.
  g_set_prgname(std::string(config::generated::desktop_id).c_str());
  g_set_application_name(std::string(config::generated::product_name).c_str());
  if (!gtk_init_check(&gtk_argc, &gtk_argv))
    app::fatal("Failed to initialize gtk backend!", "Failed to initialize GTK");
  gdk_set_program_class(std::string(config::generated::product_name).c_str());

  // The engine's web context, and with it its network process, start while
  // the application is set up; the start-up hook finds them ready. A data
  // directory that cannot be made is the hook's error to report.
  (void)web::prepare_web_context({.identifier = context.config.identifier,
                                  .app_name = context.package.name,
                                  .app_version = context.package.version});

  // No application id: no uniqueness check and no bus name, so every launch
  // is an independent process with its own window.
  auto gtk = gobj::Ref<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_FLAGS_NONE));
  {
    // Registering still connects to the session bus, with no time limit: a
    // bus that accepts and never answers would hold the window back for
    // good. An application without an id has no use for the bus, so the
    // connection is given up before it starts.
    auto no_bus = gobj::Ref<GCancellable>::adopt(g_cancellable_new());
    g_cancellable_cancel(no_bus.get());
    gobj::Error error;
    if (!g_application_register(G_APPLICATION(gtk.get()), no_bus.get(), error.out()))
      app::fatal("Failed to initialize gtk backend!", error.message());
  }

  gobj::connect_for_lifetime(gtk.get(), "activate", &on_activate, &loop);

  // Without a working random source there is no invoke key, and no start.
  auto key = bridge::make_invoke_key();
  if (!key) app::fatal("Failed to generate the page bridge's invoke key", key.error().text());
  static app::Application application(std::move(context), std::move(*key),
                                      &window::create_main_window, std::move(env), loop,
                                      std::move(gtk));
  if (auto registered = application.register_command_groups(); !registered)
    app::fatal("Failed to run the application", registered.error().text());

  // The start-up hook's first step: the home address is compiled in, so one
  // that does not parse is a build defect, reported here before the loop
  // runs the hook.
  if (auto home = url::parse(config::site_home_url); !home)
    app::fatal("valid Fernlake URL", home.error().text());

  const Error failed = loop.run(application);
  app::fatal("Failed to setup app", failed.text());
}

}  // namespace fernlake_lib
