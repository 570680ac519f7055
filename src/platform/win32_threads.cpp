// The second thread and the semaphores that feed it, on Windows.
#include <climits>
#include <new>

#include "platform/platform.h"
#include "platform/win32_layer.h"

namespace platform {

int processorsAvailable() {
  DWORD_PTR process = 0, system = 0;
  if (!win32.GetProcessAffinityMask(win32.GetCurrentProcess(), &process,
                                    &system))
    return 1;
  int count = 0;
  for (; process != 0; process &= process - 1)
    ++count;
  return count;
}

namespace {

struct Start {
  void (*body)(void*);
  void* context;
};

DWORD WINAPI runBody(void* start) {
  const Start s = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  s.body(s.context);
  return 0;
}

}  // namespace

// Ctrl+C and the like arrive on a thread of their own on Windows: nothing to
// block here.
bool startThread(void (*body)(void*), void* context, Thread* thread) {
  Start* start = new (std::nothrow) Start{body, context};
  if (!start)
    return false;
  const HANDLE made =
      win32.CreateThread(nullptr, 0, runBody, start, 0, nullptr);
  if (!made) {
    delete start;
    return false;
  }
  thread->handle = fromHandle(made);
  return true;
}

void joinThread(Thread* thread) {
  if (thread->handle == -1)
    return;
  win32.WaitForSingleObject(toHandle(thread->handle), INFINITE);
  win32.CloseHandle(toHandle(thread->handle));
  thread->handle = -1;
}

bool createSemaphore(int count, Semaphore* semaphore) {
  const HANDLE made =
      win32.CreateSemaphoreW(nullptr, count, LONG_MAX, nullptr);
  if (!made)
    return false;
  semaphore->handle = fromHandle(made);
  return true;
}

void waitSemaphore(Semaphore* semaphore) {
  win32.WaitForSingleObject(toHandle(semaphore->handle), INFINITE);
}

void postSemaphore(Semaphore* semaphore) {
  win32.ReleaseSemaphore(toHandle(semaphore->handle), 1, nullptr);
}

void closeSemaphore(Semaphore* semaphore) {
  if (semaphore->handle == -1)
    return;
  win32.CloseHandle(toHandle(semaphore->handle));
  semaphore->handle = -1;
}

}  // namespace platform
