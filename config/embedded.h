#pragma once
// The generated asset table and the window icon's pixels.
#include <cstdint>
#include <span>

#include "shell/window/app_context.h"

namespace trevallion::config {

std::span<const shell::Asset> embedded_assets();
std::span<const std::uint8_t> window_icon_pixels();  // 32 x 32 RGBA

}  // namespace trevallion::config
