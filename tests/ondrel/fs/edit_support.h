// What the tests of the drive editors share: an operation applied with a
// check that the sectors it reports are exactly those whose bytes changed.
#ifndef TESKUIO_TESTS_ONDREL_FS_EDIT_SUPPORT_H
#define TESKUIO_TESTS_ONDREL_FS_EDIT_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ondrel/fs/disc_edit.h"
#include "support/disc_images.h"

namespace edit_support {

using disc_images::Bytes;

// The sectors whose bytes differ.
inline std::vector<std::uint32_t> Differing_Sectors(const Bytes &before, const Bytes &after) {
  std::vector<std::uint32_t> sectors;
  for (std::size_t at = 0; at < before.size(); at += 256)
    if (!std::equal(before.begin() + static_cast<std::ptrdiff_t>(at),
                    before.begin() + static_cast<std::ptrdiff_t>(std::min(at + 256, before.size())),
                    after.begin() + static_cast<std::ptrdiff_t>(at)))
      sectors.push_back(static_cast<std::uint32_t>(at / 256));
  return sectors;
}

// Runs an operation on the editor of image: a refused one must leave every
// byte as it was, one that succeeded must report exactly the sectors it
// changed.
inline ondrel::Edit_Result Apply(Bytes &image, const std::function<ondrel::Edit_Result()> &operation) {
  const Bytes before = image;
  ondrel::Edit_Result result = operation();
  if (result)
    EXPECT_EQ(result.changed, Differing_Sectors(before, image));
  else
    EXPECT_EQ(image, before) << ondrel::edit_error_text(result.error);
  return result;
}

inline std::span<const std::uint8_t> Span(const Bytes &bytes) { return bytes; }

} // namespace edit_support

#endif
