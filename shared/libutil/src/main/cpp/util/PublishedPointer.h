// An object with one owner that other threads reach through an atomic view.
// The rule: only the owner's thread creates, publishes, withdraws and destroys
// it (the unique_ptr-like side); any thread may load() the view. reset() and
// release() withdraw the view before the object goes, and the owner ends the
// readers that may still hold an earlier view (their threads, their timers)
// before it destroys the object. Not copyable, not movable.
#pragma once

#include <atomic>
#include <memory>

namespace util {

template <class T>
class PublishedPointer {
public:
    PublishedPointer() = default;
    ~PublishedPointer() { withdraw(); }
    PublishedPointer(const PublishedPointer&) = delete;
    PublishedPointer& operator=(const PublishedPointer&) = delete;

    // Any thread: the published object, or null before publish() and after withdraw().
    T* load() const { return view_.load(std::memory_order_acquire); }

    // The owner's thread only, from here on.
    // Takes the object, unpublished; an earlier one is withdrawn and destroyed.
    PublishedPointer& operator=(std::unique_ptr<T> object) {
        withdraw();
        owner_ = std::move(object);
        return *this;
    }
    // Publishes the object held (null when none).
    void publish() { view_.store(owner_.get(), std::memory_order_release); }
    // Readers find null from now on; the object stays.
    void withdraw() { view_.store(nullptr, std::memory_order_release); }
    // Withdraws, then destroys the object and takes the one given, unpublished.
    void reset(T* object = nullptr) {
        withdraw();
        owner_.reset(object);
    }
    // Withdraws and gives the object up without destroying it (a forked child
    // whose object refers to threads that did not come along).
    [[nodiscard]] T* release() {
        withdraw();
        return owner_.release();
    }
    T* get() const { return owner_.get(); }
    T* operator->() const { return owner_.get(); }
    T& operator*() const { return *owner_; }
    explicit operator bool() const { return owner_ != nullptr; }

private:
    std::unique_ptr<T> owner_;
    std::atomic<T*> view_{nullptr};
};

}  // namespace util
