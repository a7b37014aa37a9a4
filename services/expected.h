// The result of a step that can fail for a reason the user should see: a
// value, or the reason it could not be had, as a text that can stand in a
// message ("the tape data ends inside a block"). No exceptions: the caller
// tests the result before it takes the value, and a result dropped unread
// does not compile ([[nodiscard]]), so no reason is lost on the way up.
//
//   Expected<Block> block = Read_Block(data, at);
//   if (!block)
//     Report(..., block.reason());
//   else
//     use(*block);
#ifndef TESKUIO_SERVICES_EXPECTED_H
#define TESKUIO_SERVICES_EXPECTED_H

#include <cassert>
#include <string>
#include <utility>
#include <variant>

// What a failing step returns: return Failure{"why"};
struct Failure {
  std::string reason;
};

template <typename T>
class [[nodiscard]] Expected {
public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  // True when the value is there.
  explicit operator bool() const { return state_.index() == 0; }

  T &operator*() {
    assert(*this);
    return *std::get_if<0>(&state_);
  }
  const T &operator*() const {
    assert(*this);
    return *std::get_if<0>(&state_);
  }
  T *operator->() { return &**this; }
  const T *operator->() const { return &**this; }

  // Why there is no value; only for a failed result.
  const std::string &reason() const {
    assert(!*this);
    return std::get_if<1>(&state_)->reason;
  }

private:
  std::variant<T, Failure> state_;
};

// A step that gives nothing but can fail: success, or the reason.
template <>
class [[nodiscard]] Expected<void> {
public:
  Expected() = default;
  Expected(Failure failure) : failure_(std::move(failure)), failed_(true) {}

  explicit operator bool() const { return !failed_; }

  const std::string &reason() const {
    assert(failed_);
    return failure_.reason;
  }

private:
  Failure failure_;
  bool failed_ = false;
};

#endif
