#include "base/beside_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "base/file_way.h"

namespace beside_signals {

// A name armed for removal on a signal: a file's name in a folder held open.
struct Slot {
  std::atomic<int> state;  // 0 free, 1 taken, 2 armed
  int folder;              // a descriptor of the folder the file lies in (the slot's own)
  struct stat file;        // the file the name led to when it was armed
  char leaf[NAME_MAX + 1];
};

namespace {

// The handler may run at any moment on any thread, so the names live in slots that it reads
// without locks: a slot is armed (state 2) only once its name is complete. Slots come in blocks
// that are added as more files are written at once and never freed, so that the handler never
// reads memory that is gone and no number of files is too many.
const int kSlotsInBlock = 64;
struct SlotBlock {
  Slot slots[kSlotsInBlock];
  std::atomic<SlotBlock*> next;
};
SlotBlock firstBlock;

// The steps that hold signals and the end of the process, in one word so that each change sees
// both at once: the number of threads inside such steps, and kEnding once a signal came. The
// process ends where the word becomes kEnding alone (no thread inside), by the one thread that
// claims it; a thread that finds kEnding as it enters a step does not take the step.
const unsigned kEnding = 1u << 31;
std::atomic<unsigned> steps{0};
std::atomic<bool> claimed{false};
std::atomic<int> firstSignal{0};  // the signal the process ends by
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the signal handler touches these");

thread_local int depth = 0;  // this thread's steps, nested

void removeTemporaryFiles() {
  for (SlotBlock* b = &firstBlock; b; b = b->next.load())
    for (Slot& s : b->slots)
      if (s.state.load() == 2) {
        // Only the run's own file: a name that leads elsewhere now stays.
        struct stat st;
        if (fstatat(s.folder, s.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, s.file))
          unlinkat(s.folder, s.leaf, 0);
      }
}

// Removes the armed files and gives sig back its default action. Only calls that are safe in a
// signal handler.
void removeTemporaryFilesAndRestore(int sig) {
  removeTemporaryFiles();
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
}

// Removes the armed files and ends the process by the first signal, as its default action
// does. Runs in the handler or where a step ends, with the signals that end a run held on this
// thread, and only once no thread is inside a step and none will enter one: no slot changes
// meanwhile. Only calls that are safe in a signal handler.
[[noreturn]] void removeAndEnd() {
  const int sig = firstSignal.load();
  removeTemporaryFilesAndRestore(sig);
  // Held here, the signal waits until it alone is let through; the others, should they have
  // come too, stay held, so that it cannot run the handler first and the exit status says sig.
  raise(sig);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  for (;;) pause();  // not reached: the signal ends the process
}

// Given the word as a change left it: where that is kEnding alone, the one thread that claims
// the end ends the process.
void endIfLast(unsigned now) {
  if (now == kEnding && !claimed.exchange(true)) removeAndEnd();
}

void onSignal(int sig) {
  const int saved = errno;
  int none = 0;
  firstSignal.compare_exchange_strong(none, sig);
  // With a thread inside a step, the last one to leave it ends the process; this one goes on
  // meanwhile (it may hold what that thread needs, a lock of the allocator, say).
  endIfLast(steps.fetch_or(kEnding) | kEnding);
  errno = saved;
}

// A fault (or an abort) ends the process at once, whatever it was doing: the files it armed are
// removed here, without waiting for any step (the thread that faulted may be inside one, and
// never leaves it), and the fault then ends the process as it would have without the handler,
// core and status alike. A slot let go meanwhile by another thread is read as it was: its file
// is removed only while its name still leads to it.
void onFault(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  removeTemporaryFilesAndRestore(sig);
  // A fault the kernel found in an instruction comes again from that instruction once the handler
  // returns, now at the default action. One sent or raised (abort's, kill's), or one whose
  // instruction is not run again (a breakpoint's trap, a refused system call's SIGSYS), is raised
  // again: held until the handler returns, it then ends the process.
  const bool again = info && info->si_code > 0 && info->si_code != SI_KERNEL &&
                     (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE);
  if (!again) raise(sig);
  errno = saved;
}

const int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};

// Gives sig the action sa where it is at its default action: a program's own handler, or a
// signal it ignores, is left alone.
void takeWhereDefault(int sig, const struct sigaction& sa) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGIO, SIGPROF,
                  SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR})
    sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) sigaddset(&set, sig);
  return set;
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    const sigset_t ending = endingSignals();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    // The handler stays for every signal that follows (a second one, to the process's group as
    // `timeout` sends it, must not find the default action back before the files are gone), and
    // holds the other signals while it runs. Where it returns, what it interrupted goes on.
    sa.sa_mask = ending;
    sa.sa_flags = SA_RESTART;
    for (int sig = 1; sig < NSIG; sig++)
      if (sigismember(&ending, sig) == 1) takeWhereDefault(sig, sa);
    // Faults where the program (or a sanitizer's runtime) has no handler of its own. The signals
    // that end a run wait meanwhile (they would find the files being removed); a second fault on
    // another thread runs the handler as well, and removes what is left.
    struct sigaction fault;
    std::memset(&fault, 0, sizeof fault);
    fault.sa_sigaction = onFault;
    fault.sa_mask = ending;
    fault.sa_flags = SA_SIGINFO | SA_RESTART;
    for (int sig : kFaults) takeWhereDefault(sig, fault);
  });
}

Slot* arm(int folder, const std::string& leaf, const struct stat& file) {
  const int own = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  for (SlotBlock* b = &firstBlock; b;) {
    for (Slot& s : b->slots) {
      int expected = 0;
      if (s.state.compare_exchange_strong(expected, 1)) {
        std::memcpy(s.leaf, leaf.c_str(), leaf.size() + 1);
        s.folder = own;
        s.file = file;
        s.state.store(2);
        return &s;
      }
    }
    SlotBlock* next = b->next.load();
    if (!next) {
      SlotBlock* fresh = new (std::nothrow) SlotBlock();
      if (!fresh) break;
      if (b->next.compare_exchange_strong(next, fresh))
        next = fresh;
      else
        delete fresh;  // another thread added one first: next is that one
    }
    b = next;
  }
  ::close(own);
  return nullptr;
}

void disarm(Slot* slot) {
  if (!slot) return;
  slot->state.store(1);
  ::close(slot->folder);
  slot->folder = -1;
  slot->state.store(0);
}

SignalsHeld::SignalsHeld() : outermost_(depth++ == 0) {
  if (!outermost_) return;
  static const sigset_t set = endingSignals();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
  if ((steps.fetch_add(1) & kEnding) == 0) return;
  // A signal came: the process is ending, and this step is not taken (what it would make, no
  // clean-up would find). Should this thread have been the last one counted, the end is its own.
  endIfLast(steps.fetch_sub(1) - 1);
  for (;;) pause();
}

SignalsHeld::~SignalsHeld() {
  --depth;
  if (!outermost_) return;
  // A signal that came while a step was taken ends the process as the last step ends.
  endIfLast(steps.fetch_sub(1) - 1);
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace beside_signals
