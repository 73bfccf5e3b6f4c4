#pragma once
// One owned reference to a GObject, released when the holder goes.
#include <glib-object.h>

#include <utility>

namespace vexaro::quicklook {

template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller holds.
  static GRef adopt(T* p) { return GRef(p); }
  // Adds a reference of its own.
  static GRef ref(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  GRef(GRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  void reset() {
    if (p_) g_object_unref(std::exchange(p_, nullptr));
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit GRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

}  // namespace vexaro::quicklook
