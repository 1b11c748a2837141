// The port's locks on Windows: an ordinary mutex (see inheriting_mutex.h).
#include <mutex>

#include "inheriting_mutex.h"

namespace k7 {

struct InheritingMutex::native {
    std::mutex mutex;
};

InheritingMutex::InheritingMutex() : native_(std::make_unique<native>()) {}

InheritingMutex::~InheritingMutex() = default;

void InheritingMutex::lock() {
    native_->mutex.lock();
}

void InheritingMutex::unlock() {
    native_->mutex.unlock();
}

bool InheritingMutex::try_lock() {
    return native_->mutex.try_lock();
}

bool InheritingMutex::inherits_priority() const {
    return false;
}

}  // namespace k7
