// Time from starting the built program (stand-alone, fresh data folders) to its main window
// being viewable on a virtual display, with the SANE configuration of scripts/run (the test
// backend, then every backend of the system) and with the test backend alone, in the same
// run. Runs alternate between the two configurations after one warm-up each, so that a
// change of machine load meets both; the medians of the timed runs and their ratio are
// reported. A window counts when a top-level window of class "Quillpage" is viewable on the
// display's root, seen by polling the X server (xcb) every millisecond.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace {

constexpr int kTimedRuns = 7;
constexpr double kGiveUpSeconds = 60;

using Clock = std::chrono::steady_clock;

// A private Xvfb on the first free display number from 90.
class VirtualDisplay {
public:
  VirtualDisplay() {
    for (int n = 90; n < 200; ++n) {
      if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
          QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
        continue;
      name_ = ":" + std::to_string(n);
      server_.setProgram(QStringLiteral("Xvfb"));
      server_.setArguments({QString::fromStdString(name_), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
      server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      server_.setStandardOutputFile(QProcess::nullDevice());
      server_.start();
      if (!server_.waitForStarted(10000)) throw std::runtime_error("Xvfb does not start");
      const auto until = Clock::now() + std::chrono::seconds(20);
      while (Clock::now() < until) {
        xcb_connection_t* c = xcb_connect(name_.c_str(), nullptr);
        if (!xcb_connection_has_error(c)) {
          connection_ = c;
          return;
        }
        xcb_disconnect(c);
        if (server_.state() != QProcess::Running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      server_.kill();
      server_.waitForFinished(5000);
    }
    throw std::runtime_error("no display for Xvfb");
  }
  ~VirtualDisplay() {
    if (connection_) xcb_disconnect(connection_);
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
    server_.waitForFinished(5000);
  }
  const std::string& Name() const { return name_; }

  // A viewable top-level window whose WM_CLASS holds "Quillpage".
  bool ProgramWindowViewable() {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), nullptr);
    if (!tree) return false;
    bool found = false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    for (int i = 0; i < count && !found; ++i) {
      xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
          connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
      const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attributes);
      if (!viewable) continue;
      xcb_get_property_reply_t* cls = xcb_get_property_reply(
          connection_,
          xcb_get_property(connection_, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
      if (cls) {
        const QByteArray value(static_cast<const char*>(xcb_get_property_value(cls)),
                               xcb_get_property_value_length(cls));
        found = value.contains("Quillpage");
        free(cls);
      }
    }
    free(tree);
    return found;
  }

private:
  QProcess server_;
  std::string name_;
  xcb_connection_t* connection_ = nullptr;
};

struct Configuration {
  const char* name;
  QByteArray saneConfigDir;
  QString home;  // fresh HOME and XDG folders under it
};

// Starts the program, waits for its window, ends it; seconds to the window.
double TimeToWindow(VirtualDisplay& display, const Configuration& config) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "SANE_CONFIG_DIR=", "HOME=",
                             "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR="})
      if (entry.rfind(drop, 0) == 0) goto skip;
    env.push_back(entry);
  skip:;
  }
  const std::string home = config.home.toStdString();
  env.push_back("DISPLAY=" + display.Name());
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back("SANE_CONFIG_DIR=" + config.saneConfigDir.toStdString());
  env.push_back("HOME=" + home);
  env.push_back("XDG_DATA_HOME=" + home + "/data");
  env.push_back("XDG_CONFIG_HOME=" + home + "/config");
  env.push_back("XDG_RUNTIME_DIR=" + home + "/run");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = QP_PROGRAM;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0)
    throw std::runtime_error("cannot start the program");
  posix_spawn_file_actions_destroy(&actions);
  double seconds = -1;
  while (true) {
    if (display.ProgramWindowViewable()) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) throw std::runtime_error("the program ended before its window");
    if (std::chrono::duration<double>(Clock::now() - start).count() > kGiveUpSeconds) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (seconds < 0) throw std::runtime_error("no window within a minute");
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_TimeToWindow(benchmark::State& state) {
  QTemporaryDir root;
  VirtualDisplay display;
  // The configuration scripts/run starts the program with.
  const QString run = root.path() + QStringLiteral("/sane-run");
  if (QProcess::execute(QStringLiteral(QP_SOURCE_DIR "/tools/sane-run-config"), {run}) != 0)
    throw std::runtime_error("tools/sane-run-config failed");
  std::vector<Configuration> configs{
      {"run_configuration", (run + QStringLiteral(":")).toLocal8Bit(), root.path() + QStringLiteral("/home-run")},
      {"test_backend_alone", QByteArray(QP_SOURCE_DIR "/tests/fixtures/sane"), root.path() + QStringLiteral("/home-test")}};
  for (const auto& c : configs)
    for (const char* sub : {"/data", "/config", "/run"}) QDir().mkpath(c.home + QLatin1String(sub));
  std::vector<std::vector<double>> times(configs.size());
  for (auto _ : state) {
    for (const auto& c : configs) TimeToWindow(display, c);  // warm-up
    for (int run = 0; run < kTimedRuns; ++run)
      for (size_t i = 0; i < configs.size(); ++i) times[i].push_back(TimeToWindow(display, configs[i]));
  }
  const double runConfig = Median(times[0]);
  const double testAlone = Median(times[1]);
  state.counters["run_configuration_median_s"] = runConfig;
  state.counters["test_backend_alone_median_s"] = testAlone;
  state.counters["ratio"] = runConfig / testAlone;
  for (size_t i = 0; i < configs.size(); ++i) {
    std::fprintf(stderr, "%s:", configs[i].name);
    for (double t : times[i]) std::fprintf(stderr, " %.3f", t);
    std::fprintf(stderr, "\n");
  }
  // scanimage -L with the run configuration, for scale: what the window no longer waits for.
  QProcess list;
  QStringList env = QProcess::systemEnvironment();
  env << QStringLiteral("SANE_CONFIG_DIR=") + run + QStringLiteral(":");
  list.setEnvironment(env);
  const auto start = Clock::now();
  list.start(QStringLiteral("scanimage"), {QStringLiteral("-L")});
  if (list.waitForFinished(120000))
    state.counters["scanimage_L_run_configuration_s"] = std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

BENCHMARK(BM_TimeToWindow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
