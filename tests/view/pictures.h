// The one writer of every picture a test keeps: <name>.png in the picture
// folder (build/pictures/ unless the build says otherwise). Scene pictures
// are named <scene>-<W>x<H>-<theme>-<flat|3d>; all others after what they
// show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "view/read_back.h"

#ifndef ZT_PICTURE_DIR
#define ZT_PICTURE_DIR "build/pictures"
#endif

namespace zt::test {

// `bgra` holds width x height BGRA8 pixels, top row first. True when the
// file was written whole.
inline bool save_picture(const std::string& name, const uint8_t* bgra, uint32_t width, uint32_t height) {
    std::error_code ec;
    std::filesystem::create_directories(ZT_PICTURE_DIR, ec);
    if (ec) return false;
    const std::string path = std::string(ZT_PICTURE_DIR) + "/" + name + ".png";
    return zt::view::write_png(path, bgra, width, height, width * 4, true, false);
}

}  // namespace zt::test
