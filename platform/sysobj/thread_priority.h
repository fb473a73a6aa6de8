#pragma once
// Best-effort priority raise for threads that time line traffic. Never uses
// a real-time policy: a spinning real-time thread can stall the machine.
namespace kelm::sysobj {

enum class ThreadPriority { Normal, AboveNormal, Highest };

// Returns false when the system refused (the thread keeps running as it was).
bool setCurrentThreadPriority(ThreadPriority priority);

}  // namespace kelm::sysobj
