// The product's default window icon, drawn by scripts/make-icons.py.
#pragma once

#include <cstdint>
#include <span>

namespace vorpel {

inline constexpr uint32_t default_window_icon_size = 32;

// 32 by 32 pixels of 8-bit RGBA, rows top to bottom, every pixel opaque.
std::span<const uint8_t, 4096> default_window_icon_rgba();

}  // namespace vorpel
