/*
 * Writes text and byte ranges into a block's selected field, each first taking the field's address
 * through write_pointer, which checks the range and uses up the selection.
 */
#include "ondrel/data/data_block.h"

#include <cstring>

namespace ondrel {

CData_String &CData_String::set(const std::string &text) {
  std::uint8_t *p = write_pointer(text.size());
  // An empty field in a block over no bytes has a null address, which memcpy must not get even for
  // zero bytes.
  if (!text.empty())
    std::memcpy(p, text.data(), text.size());
  return *this;
}

CData_Bytes &CData_Bytes::fill(std::uint8_t b) {
  std::uint8_t *p = write_pointer(count_);
  if (count_ != 0)
    std::memset(p, b, count_);
  return *this;
}

CData_Bytes &CData_Bytes::copy_from(const void *source) {
  std::uint8_t *p = write_pointer(count_);
  if (count_ != 0)
    std::memcpy(p, source, count_);
  return *this;
}

} // namespace ondrel
