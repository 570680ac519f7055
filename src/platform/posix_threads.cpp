// The second thread and the semaphores that feed it, on POSIX systems.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>

#include <new>

#include "platform/platform.h"

namespace platform {

int processorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return 1;
  return CPU_COUNT(&set);
}

namespace {

struct Start {
  void (*body)(void*);
  void* context;
};

void* runBody(void* start) {
  const Start s = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  s.body(s.context);
  return nullptr;
}

}  // namespace

bool startThread(void (*body)(void*), void* context, Thread* thread) {
  Start* start = new (std::nothrow) Start{body, context};
  if (!start)
    return false;
  // A thread starts with its maker's signal mask: every signal is blocked
  // while it is made, so that the handlers of Ctrl+C and the like run on the
  // run's own thread. A fault of the new thread's own still reaches it.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t id;
  const int made = pthread_create(&id, nullptr, runBody, start);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (made != 0) {
    delete start;
    return false;
  }
  thread->handle = static_cast<intptr_t>(id);
  return true;
}

void joinThread(Thread* thread) {
  if (thread->handle == -1)
    return;
  pthread_join(static_cast<pthread_t>(thread->handle), nullptr);
  thread->handle = -1;
}

bool createSemaphore(int count, Semaphore* semaphore) {
  sem_t* made = new (std::nothrow) sem_t;
  if (!made)
    return false;
  if (sem_init(made, 0, static_cast<unsigned>(count)) != 0) {
    delete made;
    return false;
  }
  semaphore->handle = reinterpret_cast<intptr_t>(made);
  return true;
}

void waitSemaphore(Semaphore* semaphore) {
  sem_t* s = reinterpret_cast<sem_t*>(semaphore->handle);
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

void postSemaphore(Semaphore* semaphore) {
  sem_post(reinterpret_cast<sem_t*>(semaphore->handle));
}

void closeSemaphore(Semaphore* semaphore) {
  if (semaphore->handle == -1)
    return;
  sem_t* s = reinterpret_cast<sem_t*>(semaphore->handle);
  sem_destroy(s);
  delete s;
  semaphore->handle = -1;
}

}  // namespace platform
