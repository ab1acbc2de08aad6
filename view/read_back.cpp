// Screenshots: GPU copy, read-back and PNG writing.
#include "view/read_back.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "core/file_util.h"
#include "view/gfx/gfx.h"

namespace zt::view {
namespace {

// Frames driven after the first while waiting for the read-back.
constexpr int kExtraFrames = 16;

// libpng is C code, so an exception must not travel through its frames. It is caught here and
// turned into png_error, which jumps back to the setjmp in png_encode.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

// Memory needs no flushing, but a null callback would make libpng use its default one, which takes
// the io pointer for a FILE.
void flush_nothing(png_structp) {}

// One pass of libpng over packed RGBA rows. Only plain values live in this
// frame, which libpng's error path leaves by longjmp.
bool png_encode(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // Any libpng error further down comes back here with a non-zero value, so this one branch
    // frees both structs for every failure. A null info is accepted by the destroy call.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append_bytes, flush_nothing);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t r = 0; r < height; ++r) png_write_row(png, rgba + size_t(r) * width * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool read_back_png(uint16_t color, uint16_t width, uint16_t height, uint16_t view_id, const std::string& path,
                   std::string& error) {
    gfx::TextureHandle target = gfx::createTexture2D(width, height, false, 1, gfx::TextureFormat::BGRA8,
                                                     gfx::kTextureBlitDst | gfx::kTextureReadBack);
    if (!gfx::isValid(target)) {
        error = "cannot create the read-back texture";
        return false;
    }
    // The read fills this buffer during a later frame() call, so it must stay in place until the
    // read is done or cancelled.
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0);
    gfx::TextureRegion dst(target, 0, 0, 0, 0);
    gfx::TextureRegion src(gfx::TextureHandle{color}, 0, 0, width, height);
    gfx::blit(view_id, dst, src);
    // Gives the frame number at which the data will have arrived. If it is 102 and the first
    // frame() returns 100, the loop drives two more; after 17 frames in all it gives up.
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
    // The 64-bit product keeps a huge width from wrapping round to a small row size and passing
    // the stride test.
    if (pixels == nullptr || width == 0 || height == 0 || stride < uint64_t(width) * 4) return out;
    size_t row = size_t(width) * 4;
    std::vector<uint8_t> rgba(row * height);
    for (uint32_t r = 0; r < height; ++r) {
        // With flip and a height of 3, output rows 0, 1, 2 come from source rows 2, 1, 0. Padding
        // beyond the row's pixels is left behind.
        const uint8_t* from = pixels + size_t(flip ? height - 1 - r : r) * stride;
        uint8_t* to = rgba.data() + size_t(r) * row;
        std::memcpy(to, from, row);
        if (bgra)
            for (size_t i = 0; i < row; i += 4) std::swap(to[i], to[i + 2]);
    }
    // An error can leave part of a PNG in the buffer; clearing it keeps empty as the sign of
    // failure.
    if (!png_encode(rgba.data(), width, height, out)) out.clear();
    return out;
}

bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
               bool bgra, bool flip) {
    // Encoding comes before the file is opened, so a failed encode leaves an existing file as it
    // was.
    std::vector<uint8_t> png = encode_png(pixels, width, height, stride, bgra, flip);
    if (png.empty()) return false;
    std::FILE* f = open_file_utf8(path, "wb");
    if (f == nullptr) return false;
    size_t written = std::fwrite(png.data(), 1, png.size(), f);
    // Buffered bytes may reach the disk only on closing, so a full disk can first show here. The
    // close also runs after a short write.
    bool closed = std::fclose(f) == 0;
    return closed && written == png.size();
}

}  // namespace zt::view
