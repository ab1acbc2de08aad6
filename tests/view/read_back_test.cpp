// PNG encoding and the read-back of rendered pictures into PNG files.
#include "view/read_back.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gfx_fixture.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;
using zt::view::encode_png;
using zt::view::read_back_png;
using zt::view::write_png;

// Checks the PNG encoder with libpng's own reader, so its output is judged by decoded pixels and
// not by a stored file. The EncodePng and WritePng cases work on small byte arrays. The
// ReadBackTest cases draw a known picture, let read_back_png carry it into a file inside a
// TempDir, and then load that file with slurp and decode. Two of them change the graphics layer's
// read-back latency, which outlives the call and so is set back to 0 right after it.
struct Decoded {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// ok stays false for data libpng cannot open and for a PNG that is not stored as 8-bit RGBA. Width
// and height are filled in once the header has been read, even when ok ends up false.
Decoded decode(const std::vector<uint8_t>& png) {
    Decoded d;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return d;
    d.width = image.width;
    d.height = image.height;
    // Taken before the next line overwrites the format. That assignment asks libpng to convert, so
    // an RGB file would also come out as RGBA and pass unnoticed.
    bool rgba8 = image.format == PNG_FORMAT_RGBA;
    image.format = PNG_FORMAT_RGBA;
    d.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which lets the tests compare d.rgba with plain
    // byte lists.
    d.ok = rgba8 && png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr) != 0;
    return d;
}

// A file that cannot be opened gives an empty vector, which decode then reports as not ok.
std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
public:
    TempDir() {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char tmpl[] = "/tmp/zt_read_back_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The sixteen pixel bytes all differ, so a wrong channel or row shows up in the result. With the
// swap, 1 2 3 4 becomes 3 2 1 4; with the flip, the row starting at 9 comes first. Any 0xAA in the
// output would mean the stride was ignored.
TEST(EncodePng, SwapsBgraAndFlipsRows) {
    // 2 x 2 with a row stride of 12 bytes (4 bytes of padding).
    const uint8_t px[] = {1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xAA, 0xAA, 0xAA,
                          9, 10, 11, 12, 13, 14, 15, 16, 0xAA, 0xAA, 0xAA, 0xAA};
    struct Case {
        bool bgra, flip;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {false, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {true, false, {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
        {false, true, {9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}},
        {true, true, {11, 10, 9, 12, 15, 14, 13, 16, 3, 2, 1, 4, 7, 6, 5, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bgra " << c.bgra << ", flip " << c.flip);
        auto png = encode_png(px, 2, 2, 12, c.bgra, c.flip);
        // Fatal, since the signature check below reads eight bytes.
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
        Decoded d = decode(png);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, 2u);
        EXPECT_EQ(d.height, 2u);
        EXPECT_EQ(d.rgba, c.want);
    }
}

TEST(EncodePng, OnePixelAndRefusals) {
    const uint8_t bgra[] = {0x10, 0x20, 0x30, 0x40};
    Decoded d = decode(encode_png(bgra, 1, 1, 4, true, false));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rgba, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x40}));
    // The refusals each spoil one argument of the valid call above. In the last, two pixels need 8
    // bytes but the stride gives 4.
    EXPECT_TRUE(encode_png(bgra, 0, 1, 4, true, false).empty());
    EXPECT_TRUE(encode_png(bgra, 1, 0, 4, true, false).empty());
    EXPECT_TRUE(encode_png(nullptr, 1, 1, 4, true, false).empty());
    EXPECT_TRUE(encode_png(bgra, 2, 1, 4, true, false).empty());  // stride shorter than a row
}

TEST(WritePng, WritesAtAUtf8PathAndReplaces) {
    TempDir dir;
    fs::path path = dir.path() / "sch\xC3\xB6n \xE2\x82\xAC.png";
    { std::ofstream(path) << "an older, longer file that must be replaced entirely"; }
    const uint8_t px[] = {1, 2, 3, 255};
    ASSERT_TRUE(write_png(path.string(), px, 1, 1, 4, false, false));
    auto bytes = slurp(path);
    // Comparing the whole file with a fresh encoding also catches leftovers of the old text after
    // the picture.
    EXPECT_EQ(bytes, encode_png(px, 1, 1, 4, false, false));
    // A missing parent folder is an error and is not created on the way.
    EXPECT_FALSE(write_png((dir.path() / "missing" / "x.png").string(), px, 1, 1, 4, false, false));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    // A picture without pixels has no encoding, so no empty file may be left behind either.
    EXPECT_FALSE(write_png((dir.path() / "empty.png").string(), px, 0, 0, 4, false, false));
    EXPECT_FALSE(fs::exists(dir.path() / "empty.png"));
}

class ReadBackTest : public GfxTest {
protected:
    // Clear grey, a red block over the top-left quarter.
    Target draw_picture(uint16_t w, uint16_t h) {
        Target t = make_target(w, h, gfx::kTextureRt);
        auto prog = make_program(kSolidVs, kSolidFs);
        auto color = gfx::createUniform("u_color", gfx::UniformType::Vec4);
        // The colour is written as RGBA: grey 0x40 in three channels, alpha 0xff.
        clear_view(2, t, w, h, 0x404040ff);
        const float red[] = {1, 0, 0, 1};
        // Clip space runs from -1 to 1 with y upwards, so x from -1 to 0 and y from 0 to 1 is the
        // top-left quarter.
        solid_quad(-1, 0, 0, 1);
        gfx::setUniform(color, red);
        gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA);
        gfx::submit(2, prog);
        // The draw is submitted but no frame has run yet; the frames have to come from the
        // read-back that follows.
        return t;
    }
};

TEST_F(ReadBackTest, RenderedPictureBecomesAnRgbaPngTopRowFirst) {
    constexpr uint16_t w = 6, h = 4;
    Target t = draw_picture(w, h);
    TempDir dir;
    std::string path = (dir.path() / "shot.png").string();
    std::string error;
    ASSERT_TRUE(read_back_png(t.color.idx, w, h, 4, path, error)) << error;
    EXPECT_TRUE(error.empty());
    Decoded d = decode(slurp(path));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = d.rgba.data() + (size_t(y) * w + x) * 4;
            // Half of 6 x 4 is 3 columns and 2 rows. Red in one corner only makes a flipped or
            // mirrored picture fail, and red against blue exposes swapped channels.
            bool red = x < 3 && y < 2;
            EXPECT_EQ(p[0], red ? 255 : 0x40) << x << "," << y;
            EXPECT_EQ(p[1], red ? 0 : 0x40);
            EXPECT_EQ(p[2], red ? 0 : 0x40);
            EXPECT_EQ(p[3], 255);
        }
    }
}

TEST_F(ReadBackTest, ReadThatDoesNotArriveFailsAndWritesNoFile) {
    Target t = draw_picture(4, 4);
    TempDir dir;
    std::string path = (dir.path() / "late.png").string();
    std::string error;
    // One more than the latency in the next test, which still succeeds; together the two pin the
    // exact frame at which read_back_png gives up.
    gfx::testing::setReadBackLatency(17);
    bool ok = read_back_png(t.color.idx, 4, 4, 4, path, error);
    gfx::testing::setReadBackLatency(0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "the read back did not complete");
    EXPECT_FALSE(fs::exists(path));
    // The buffer is gone; further frames must not write into it.
    for (int i = 0; i < 20; ++i) gfx::frame();
}

TEST_F(ReadBackTest, LastFrameThatStillArrivesSucceeds) {
    Target t = draw_picture(4, 4);
    TempDir dir;
    std::string path = (dir.path() / "just.png").string();
    std::string error;
    gfx::testing::setReadBackLatency(16);  // ready at the 17th frame
    bool ok = read_back_png(t.color.idx, 4, 4, 4, path, error);
    gfx::testing::setReadBackLatency(0);
    EXPECT_TRUE(ok) << error;
}

TEST_F(ReadBackTest, FailureTexts) {
    Target t = draw_picture(4, 4);
    std::string error;
    EXPECT_FALSE(read_back_png(t.color.idx, 0, 4, 4, "/tmp/never.png", error));
    // The text names the stage that failed: a width of 0 stops at the texture, long before a file
    // is needed.
    EXPECT_EQ(error, "cannot create the read-back texture");
    TempDir dir;
    std::string path = (dir.path() / "no" / "such" / "dir.png").string();
    EXPECT_FALSE(read_back_png(t.color.idx, 4, 4, 4, path, error));
    // The same string still held the first failure, so this also shows that a new error replaces
    // the old text.
    EXPECT_EQ(error, "cannot write " + path);
}

}  // namespace
}  // namespace zt::test
