/*
 * Plain window sizes and positions: logical ones held as doubles, physical ones as whole numbers,
 * all zero by default.
 */
#pragma once
#include <cstdint>

namespace platform {

struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct PhysicalPosition {
  // Signed, unlike PhysicalSize, so a position can lie left of or above the origin.
  std::int32_t x = 0;
  std::int32_t y = 0;
};

}  // namespace platform
