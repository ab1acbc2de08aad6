// Screenshots: GPU copy, read-back and PNG writing.
#include "view/read_back.h"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "core/file_util.h"
#include "view/gfx/gfx.h"

namespace zt::view {
namespace {

// Frames driven after the first while waiting for the read-back.
constexpr int kExtraFrames = 16;

}  // namespace

bool read_back_png(uint16_t color, uint16_t width, uint16_t height, uint16_t view_id, const std::string& path,
                   std::string& error) {
    gfx::TextureHandle target = gfx::createTexture2D(width, height, false, 1, gfx::TextureFormat::BGRA8,
                                                     gfx::kTextureBlitDst | gfx::kTextureReadBack);
    if (!gfx::isValid(target)) {
        error = "cannot create the read-back texture";
        return false;
    }
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0);
    gfx::TextureRegion dst(target, 0, 0, 0, 0);
    gfx::TextureRegion src(gfx::TextureHandle{color}, 0, 0, width, height);
    gfx::blit(view_id, dst, src);
    uint32_t ready = gfx::readTexture(dst, pixels.data());
    uint32_t frame = gfx::frame();
    for (int i = 0; i < kExtraFrames && frame < ready; ++i) frame = gfx::frame();
    // Destroying the texture also cancels a read that has not run, so the
    // buffer may go away with it.
    gfx::destroy(target);
    if (frame < ready) {
        error = "the read back did not complete";
        return false;
    }
    if (!write_png(path, pixels.data(), width, height, uint32_t(width) * 4, true, false)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

std::vector<uint8_t> encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, bool bgra,
                                bool flip) {
    std::vector<uint8_t> out;
    if (pixels == nullptr || width == 0 || height == 0 || stride < uint64_t(width) * 4) return out;
    size_t row = size_t(width) * 4;
    std::vector<uint8_t> rgba(row * height);
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* from = pixels + size_t(flip ? height - 1 - r : r) * stride;
        uint8_t* to = rgba.data() + size_t(r) * row;
        std::memcpy(to, from, row);
        if (bgra)
            for (size_t i = 0; i < row; i += 4) std::swap(to[i], to[i + 2]);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), png_int_32(row), nullptr)) {
        png_image_free(&image);
        return out;
    }
    out.resize(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), png_int_32(row), nullptr)) {
        png_image_free(&image);
        out.clear();
        return out;
    }
    out.resize(size);
    return out;
}

bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
               bool bgra, bool flip) {
    std::vector<uint8_t> png = encode_png(pixels, width, height, stride, bgra, flip);
    if (png.empty()) return false;
    std::FILE* f = open_file_utf8(path, "wb");
    if (f == nullptr) return false;
    size_t written = std::fwrite(png.data(), 1, png.size(), f);
    bool closed = std::fclose(f) == 0;
    return closed && written == png.size();
}

}  // namespace zt::view
