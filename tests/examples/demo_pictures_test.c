/* The demo's pictures and its view options: --png writes every scene in
   both themes at 1280x800, each starting with its theme's background;
   --view refuses an unknown scene and a missing display. */
#define _POSIX_C_SOURCE 200809L

#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/c_check.h"

/* Index k picks from both tables, so their order must match: the name goes into the file name, the
   kind into the 3-D query. */
static const char* const scene_names[6] = {"overview", "cpu", "memory", "disks", "network", "mini"};
static const uint32_t scene_kinds[6] = {ZT_SCENE_OVERVIEW, ZT_SCENE_CPU, ZT_SCENE_MEMORY,
                                        ZT_SCENE_DISKS,    ZT_SCENE_NETWORK, ZT_SCENE_MINI};

/* system() returns a wait status, not the exit code; a command ended by a signal gives -1, which
   matches none of the expected codes. */
static int exit_code(const char* command) {
    int status = system(command);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The picture at `path`: 1280x800 with (0, 0) the colour 0xAARRGGBB. */
static void check_picture(const char* path, uint32_t background) {
    png_image image;
    png_bytep pixels;
    memset(&image, 0, sizeof image);
    /* libpng's simplified API wants the struct zeroed and the version set before the read begins. */
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path) == 0) {
        fprintf(stderr, "cannot read %s\n", path);
        ++failures;
        return;
    }
    /* The format has to be set before PNG_IMAGE_SIZE, which depends on it: 1280 x 800 at four
       bytes a pixel is 4096000 bytes. */
    image.format = PNG_FORMAT_RGBA;
    pixels = malloc(PNG_IMAGE_SIZE(image));
    CHECK(pixels != NULL && png_image_finish_read(&image, NULL, pixels, 0, NULL) != 0);
    CHECK(image.width == 1280 && image.height == 800);
    if (pixels != NULL) {
        /* Splits the colour into channels, so 0xFF102030 gives 16, 32, 48. Each may be off by 1;
           alpha is not compared. */
        int r = (int)(background >> 16 & 0xFF), g = (int)(background >> 8 & 0xFF), b = (int)(background & 0xFF);
        if (abs(pixels[0] - r) > 1 || abs(pixels[1] - g) > 1 || abs(pixels[2] - b) > 1) {
            fprintf(stderr, "%s: (0, 0) is %d %d %d, want %d %d %d\n", path, pixels[0], pixels[1], pixels[2], r, g, b);
            ++failures;
        }
    }
    free(pixels);
}

int main(void) {
    char state[] = "/tmp/zt_demo_pictures_XXXXXX", folder[512], path[700], command[1400];
    int k, t, three_d, expected = 0;
    if (mkdtemp(state) == NULL) return 1;
    setenv("XDG_STATE_HOME", state, 1);

    snprintf(command, sizeof command, "'%s' --view nosuch >/dev/null 2>&1", ZT_DEMO_PATH);
    CHECK(exit_code(command) == 2);
    /* env -u removes DISPLAY for the child alone; the test's own environment keeps it. */
    snprintf(command, sizeof command, "env -u DISPLAY '%s' --source sim --view overview >/dev/null 2>&1",
             ZT_DEMO_PATH);
    CHECK(exit_code(command) == 2);

    /* a folder the demo must create, parents included */
    snprintf(folder, sizeof folder, "%s/demo-test/png", ZT_PICTURE_DIR);
    /* Pictures left by an earlier run would otherwise satisfy the checks below even if the demo
       wrote nothing. */
    snprintf(command, sizeof command, "rm -rf '%s'", folder);
    CHECK(exit_code(command) == 0);
    snprintf(command, sizeof command, "'%s' --source sim --seconds 1 --png '%s' >/dev/null", ZT_DEMO_PATH, folder);
    CHECK(exit_code(command) == 0);

    CHECK(zt_init(NULL) == 0);
    /* The inner bound is the answer to the 3-D query: 0 leaves just the flat picture, 1 adds the
       3-D one. Six flat and five 3-D pictures in two themes make the 22 expected below. */
    for (k = 0; k < 6; ++k)
        for (three_d = 0; three_d <= zt_view_kind_supported(scene_kinds[k], 1); ++three_d)
            for (t = 0; t < 2; ++t) {
                zt_theme theme;
                CHECK(zt_theme_builtin((uint32_t)t, &theme) == 0);
                snprintf(path, sizeof path, "%s/%s-1280x800-%s-%s.png", folder, scene_names[k], theme.id,
                         three_d ? "3d" : "flat");
                check_picture(path, theme.colors[0]);
                ++expected;
            }
    zt_shutdown();
    CHECK(expected == 22);

    /* rmdir removes empty folders only, so the log goes first and the folders follow from the
       inside out. */
    snprintf(path, sizeof path, "%s/zenthora/zenthora.log", state);
    unlink(path);
    snprintf(path, sizeof path, "%s/zenthora", state);
    rmdir(path);
    rmdir(state);
    return finish("demo_pictures");
}
