// The port's locks on POSIX: a pthread mutex with the priority-inheritance protocol.
#include <pthread.h>

#include "inheriting_mutex.h"

namespace k7 {

struct InheritingMutex::native {
    pthread_mutex_t mutex;
    bool inherits = false;
};

InheritingMutex::InheritingMutex() : native_(std::make_unique<native>()) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    native_->inherits = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0;
    if (pthread_mutex_init(&native_->mutex, &attributes) != 0) {
        // A system that takes the attribute but cannot make such a mutex still gets a lock.
        native_->inherits = false;
        pthread_mutex_init(&native_->mutex, nullptr);
    }
    pthread_mutexattr_destroy(&attributes);
}

InheritingMutex::~InheritingMutex() {
    pthread_mutex_destroy(&native_->mutex);
}

void InheritingMutex::lock() {
    pthread_mutex_lock(&native_->mutex);
}

void InheritingMutex::unlock() {
    pthread_mutex_unlock(&native_->mutex);
}

bool InheritingMutex::try_lock() {
    return pthread_mutex_trylock(&native_->mutex) == 0;
}

bool InheritingMutex::inherits_priority() const {
    return native_->inherits;
}

}  // namespace k7
