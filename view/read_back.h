// Screenshots: a colour texture copied on the GPU into a readable texture,
// read back, turned from BGRA into RGBA and written as an 8-bit RGBA PNG.
// Runs on the view thread and drives frames itself until the data arrives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt::view {

// Reads `color` (BGRA8, width x height) back through a blit on `view_id` and
// writes it as a PNG at the UTF-8 `path`. False with `error` set on failure.
bool read_back_png(uint16_t color, uint16_t width, uint16_t height, uint16_t view_id, const std::string& path,
                   std::string& error);

// An 8-bit RGBA PNG of the pixels (rows `stride` bytes apart), the first and
// third byte of each pixel swapped when `bgra`, rows in reverse order when
// `flip`. Empty on failure.
std::vector<uint8_t> encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, bool bgra,
                                bool flip);

// Encodes and writes the file in place; true when every byte was written
// and the file closed without error.
bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
               bool bgra, bool flip);

}  // namespace zt::view
