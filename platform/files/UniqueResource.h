// The one shape of an owner of a system resource: a descriptor, a handle.
#pragma once

#include <type_traits>
#include <utility>

namespace zuv::platform {

// Owns a `Traits::Type` and lets it go through Traits when it goes; movable, not copyable.
// Traits: `Type`, `Empty()` (the value held when nothing is), `IsOpen(value)`, `Discard(value)`
// (closes, keeping the caller's error state) and `CloseNow(value)` (closes, saying how it went).
template <class Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() noexcept = default;
  // Takes `value`, which may be a failure value (as a failed open returns): that holds nothing.
  explicit UniqueResource(Type value) noexcept : value_(value) {}
  UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() {
    static_assert(std::is_nothrow_move_constructible_v<UniqueResource> &&
                  !std::is_copy_constructible_v<UniqueResource>);
    Reset();
  }

  Type Get() const noexcept { return value_; }
  bool IsOpen() const noexcept { return Traits::IsOpen(value_); }
  explicit operator bool() const noexcept { return IsOpen(); }

  // Gives the resource up without closing it; this then holds nothing.
  Type Release() noexcept { return std::exchange(value_, Traits::Empty()); }
  // Closes what is held (a failure to close is lost: use Close where it matters) and takes
  // `value`.
  void Reset(Type value = Traits::Empty()) noexcept {
    if (IsOpen() && value_ != value) Traits::Discard(value_);
    value_ = value;
  }
  // Closes now and says how it went, as Traits::CloseNow does; an empty owner counts as closed.
  auto Close() { return Traits::CloseNow(Release()); }

 private:
  Type value_ = Traits::Empty();
};

}  // namespace zuv::platform
