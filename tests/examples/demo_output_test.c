/* The demo writing into a pipe: one whole table after another, as plain
   text without a single terminal escape. */
#define _POSIX_C_SOURCE 200809L

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/c_check.h"

static size_t count(const char* text, const char* what) {
    size_t n = 0;
    for (; (text = strstr(text, what)) != NULL; ++text) ++n;
    return n;
}

int main(void) {
    char state[] = "/tmp/zt_demo_output_XXXXXX", path[128], command[1024];
    char* text = NULL;
    size_t length = 0, cap = 0, got;
    FILE* pipe;
    int status;
    if (mkdtemp(state) == NULL) return 1;
    /* the demo's log goes here, not into the home folder */
    setenv("XDG_STATE_HOME", state, 1);
    snprintf(command, sizeof command, "'%s' --source sim --seconds 2", ZT_DEMO_PATH);
    pipe = popen(command, "r");
    CHECK(pipe != NULL);
    if (pipe == NULL) return 1;
    do {
        if (length + 4096 + 1 > cap) text = realloc(text, cap = 2 * cap + 4096 + 1);
        got = fread(text + length, 1, cap - length - 1, pipe);
        length += got;
    } while (got > 0);
    text[length] = '\0';
    status = pclose(pipe);

    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CHECK(strlen(text) == length);
    CHECK(memchr(text, 0x1b, length) == NULL);
    /* two seconds, two tables, each whole: nothing is cut to a height */
    CHECK(strncmp(text, "Zenthora demo  ", 15) == 0);
    CHECK(count(text, "\nZenthora demo  ") == 1);
    CHECK(count(text, "\nProcessor\n") == 2);
    CHECK(count(text, "\nProcesses (top 5 of ") == 2);
    CHECK(strstr(text, " more\n") == NULL);
    free(text);

    snprintf(path, sizeof path, "%s/zenthora/zenthora.log", state);
    unlink(path);
    snprintf(path, sizeof path, "%s/zenthora", state);
    rmdir(path);
    rmdir(state);
    return finish("demo_output");
}
