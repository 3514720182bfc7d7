// The system-call filter of the serving process (seccomp through libseccomp): once start-up
// is over, the process may make the calls serving needs and no other. docs/hardening.md
// lists them and says why each group is there.
#pragma once

#include <string>

namespace platform {

// on: a call outside the list ends the whole process with SIGSYS (the kernel's audit record
// names the call); log: such a call goes through and the kernel logs it; trap: the process
// names the call on standard error and in `trapLogFd`, then ends with SIGSYS; off: no filter.
enum class SandboxMode { off, on, log, trap };

// The mode a start without --sandbox gets: on, except in sanitizer builds, whose runtime
// needs calls the list forbids (the leak check's tracer process above all).
SandboxMode defaultSandboxMode();

// Installs the filter in every thread of the process at once (threads made later inherit
// it). `trapLogFd`: where the trap mode writes its line besides standard error (-1: only
// there). Empty when it is in force, else why not. Nothing to do (and empty) for off.
std::string enterSandbox(SandboxMode mode, int trapLogFd);

// Whether a filter was installed by this process.
bool sandboxed();

// Test builds only (VELMORA_TEST_HOOKS): makes the calls VELMORAD_TEST_FORBIDDEN_CALL names
// (comma-separated: execve, fork, ptrace, mount, unshare, socket-packet, bpf, personality,
// setuid), each in a form that changes nothing when no filter stops it; and "resolve", a
// lookup the filter must allow. Elsewhere nothing.
void makePlantedCalls();

}  // namespace platform
