// Files beside their targets removed when a signal ends the process: the names of the files
// being written, armed for removal in slots that a signal handler reads, and the steps that hold
// signals while a file is made, armed, renamed or let go.
//
// The signals that end a run as Ctrl-C does are endingSignals(): however many of them come,
// together or one after another, on whatever threads, the process ends only once its armed
// files are removed, and ends by the first signal that came (its exit status says so). While any
// thread is inside a step that holds signals (SignalsHeld), the end waits for it: the last thread
// to leave such a step removes the files and ends the process; a thread that would enter one once
// a signal came waits there for that end instead.
//
// A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) or an abort (SIGABRT) removes the
// armed files at once, waiting for no step and held by none, and then ends the process as it
// would have (core and status alike).
//
// A program's own handler of any of these signals, or a signal it ignores, is left alone (under
// `nohup` a closed terminal's SIGHUP stays ignored, and the run goes on to its end).
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <string>

namespace beside_signals {

// The signals that end a run as Ctrl-C does: every one a program may catch whose default action
// ends the process and that another process, the terminal or the kernel sends it as it runs
// (a closed terminal's SIGHUP, Ctrl-\'s SIGQUIT, a closed pipe's SIGPIPE, a size limit's SIGXFSZ,
// SIGUSR1, the real-time signals, ...), not the faults a program's own fault raises.
sigset_t endingSignals();

// Installs the handlers that remove the armed files, once, for each signal that ends a run and
// each fault that is at its default action.
void installHandlers();

struct Slot;

// A slot holding the name leaf in the folder open as folder (a descriptor of the slot's own is
// taken), armed to remove the file file names (by its device and inode: a name that leads
// elsewhere by then stays). Null only when memory for more slots or a descriptor ran out (the
// file is then not removed on a signal). Call with the signals held.
Slot* arm(int folder, const std::string& leaf, const struct stat& file);

// Lets go of a slot (null is fine): its file is no longer removed on a signal. Call with the
// signals held, so that a signal never finds the slot half let go.
void disarm(Slot* slot);

// Holds the signals that end a run (endingSignals()) on this thread while it lives: a signal never finds a file made and
// not yet armed, or renamed over its target and still armed. Steps nest; the outermost one
// counts. When a signal came meanwhile, the last thread to leave such a step removes the armed
// files and ends the process by it; one that enters a step after a signal came never leaves it
// (the process is about to end).
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
  bool outermost_;
};

}  // namespace beside_signals
