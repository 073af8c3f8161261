// SPDX-License-Identifier: MIT
#include "sound_server.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <vector>

// The sound server's client library runs its own threads, built without the
// thread sanitizer, whose synchronisation the sanitizer cannot see.
#if defined(__SANITIZE_THREAD__)
#define KZT_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KZT_TEST_TSAN 1
#endif
#endif
#ifdef KZT_TEST_TSAN
// Runs a private PulseAudio daemon as a child process, feeds a generated sine into the FIFO its
// pipe source reads, and points this process's ALSA default at it. FindPulseAudio supplies the
// program that PulseServer starts; the constructor returns once the socket exists, and ToneFeeder
// can then open the FIFO and write from its own thread. The daemon's files sit in the caller's
// TempDir, which has to outlive the server because only a reference to it is kept.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpulse\n"
         "race:libasound_module_pcm_pulse\n"
         "deadlock:libpulse\n"
         "mutex:libpulse\n";
}
#endif

namespace kzt_test {

std::string FindPulseAudio() {
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  // The bound is inclusive so that an entry left empty by a trailing colon still gets its turn.
  // With "/a:/b" the entries start at 0 and 3; the last one ends at 5, the length, so start
  // becomes 6 and the loop stops.
  for (size_t start = 0; start <= directories.size();) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string candidate = directories.substr(start, end - start) + "/pulseaudio";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

PulseServer::PulseServer(const std::string& program, const TempDir& dir)
    : dir_(dir), socket_(dir.File("native")), fifo_(dir.File("source.fifo")) {
  // The pipe source first: once the socket is there, so is the FIFO.
  const std::string script =
      "load-module module-pipe-source source_name=tone file=" + fifo_ +
      " format=s16le rate=8000 channels=1\n"
      "set-default-source tone\n"
      "load-module module-null-sink\n"
      "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket_ + "\n";
  const std::string script_path = dir.File("server.pa");
  WriteFileBytes(script_path, std::vector<uint8_t>(script.begin(), script.end()));

  // Its own home and runtime directory; -n: none of the system's
  // configuration. CI runs as root, which the daemon allows with a warning.
  const std::string home = "HOME=" + dir.path().string();
  const std::string runtime = "XDG_RUNTIME_DIR=" + dir.path().string();
  const std::string config = "XDG_CONFIG_HOME=" + dir.File("config");
  std::vector<std::string> words = {program, "-n", "--daemonize=no", "--use-pid-file=no",
                                    "--exit-idle-time=-1", "--realtime=no",
                                    "--high-priority=no", "--disable-shm=yes",
                                    "--log-target=file:" + dir.File("pulse.log"),
                                    "-F", script_path};
  // The pointers refer to the text owned by words, which therefore must not grow or change once
  // they are taken. execve needs the closing null pointer to find the end of the list.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {home, runtime, config, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Every string and array is built before the fork: if other threads are running, the child may
  // not allocate memory between fork and execve.
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork for " + program);
  if (pid_ == 0) {
    // Dies with the test, even when the test crashes, and keeps off the
    // test's output, which the test runner waits to see closed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execve(program.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers and the buffered output copied from the test process. The
    // parent notices the death in its waiting loop and throws.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  struct stat status {};
  // The socket's appearance is the sign of readiness. Each round also checks for an early exit, so
  // a daemon that fails at once is reported without waiting out the 15 seconds.
  while (stat(socket_.c_str(), &status) != 0) {
    int wait_status = 0;
    if (waitpid(pid_, &wait_status, WNOHANG) == pid_) {
      // The child has been reaped here, so its number may be reused and must not be signalled
      // again.
      pid_ = -1;
      throw std::runtime_error("pulseaudio exited; see " + dir.File("pulse.log"));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // A constructor that throws gets no destructor call, so the child has to be killed and
      // reaped here.
      Kill();
      throw std::runtime_error("pulseaudio did not come up; see " + dir.File("pulse.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PulseServer::~PulseServer() { Kill(); }

void PulseServer::UseAsAlsaDefault() const {
  const std::string config = "pcm.!default { type pulse server \"unix:" + socket_ + "\" }\n"
                             "ctl.!default { type pulse server \"unix:" + socket_ + "\" }\n";
  const std::string path = dir_.File("asound.conf");
  WriteFileBytes(path, std::vector<uint8_t>(config.begin(), config.end()));
  // The variable applies to the whole process and stays set after this object is gone. Set it
  // before other threads may be reading the environment.
  setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  snd_config_update_free_global();  // ALSA keeps the configuration it read first
}

// Clearing pid_ makes a second call do nothing, so a test may kill the daemon early and still let
// the destructor run. The waitpid blocks until the process is really gone.
void PulseServer::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

ToneFeeder::ToneFeeder(const std::string& fifo, double frequency, double amplitude) {
  // Opening a FIFO for writing blocks until some process has it open for reading, so the daemon
  // must be up first.
  fd_ = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open " + fifo);
  feeder_ = std::thread(&ToneFeeder::Feed, this, frequency, amplitude);
}

ToneFeeder::~ToneFeeder() {
  stop_ = true;
  // Joining comes before the close; otherwise the thread could write to a closed descriptor or to
  // one reused for another file.
  feeder_.join();
  close(fd_);
}

void ToneFeeder::Feed(double frequency, double amplitude) {
  // A write to a pipe whose reader was killed fails with EPIPE instead.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  constexpr int kChunk = 800;  // a tenth of a second at 8000 Hz
  const auto interval = std::chrono::milliseconds(100);
  auto next = std::chrono::steady_clock::now();
  // The count runs on across chunks, which keeps the phase continuous where one chunk meets the
  // next.
  uint64_t sample = 0;
  std::vector<uint8_t> bytes(2 * kChunk);
  while (!stop_) {
    for (int i = 0; i < kChunk; ++i, ++sample) {
      const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(sample) / 8000;
      // Going through uint16_t gives the two's complement bits, stored low byte first. At 440 Hz
      // and amplitude 12000, sample 1 is 4065, or 0x0FE1, written as E1 0F. The amplitude must
      // stay within 32767 to fit.
      const auto value = static_cast<uint16_t>(static_cast<int16_t>(std::lround(amplitude * std::sin(phase))));
      bytes[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(value);
      bytes[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(value >> 8);
    }
    // A chunk is 1600 bytes, less than the 4096 that Linux writes to a pipe in one piece, so a
    // blocking write gives the full count or an error.
    if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return;
    // Advancing from the previous deadline, not from the present time, keeps delays from adding
    // up; a late chunk is followed by a shorter sleep.
    next += interval;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace kzt_test
