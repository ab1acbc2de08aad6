/* Zenthora demo host: a C program that uses only the public header. */
#include <stdio.h>

#include "zenthora.h"

static void print_log(int32_t level, const char* text, void* user) {
    static const char* names[] = {"DEBUG", "INFO", "WARN", "ERROR"};
    (void)user;
    printf("[%s] %s\n", names[level & 3], text);
}

int main(void) {
    uint32_t v = zt_version();
    zt_set_log_sink(print_log, NULL);
    if (zt_init(NULL) != ZT_OK) {
        char text[256];
        zt_last_error(text, sizeof text);
        fprintf(stderr, "zt_init failed: %s\n", text);
        return 1;
    }
    printf("Zenthora %u.%u.%u (ABI %u)\n", v >> 16, (v >> 8) & 0xFF, v & 0xFF, zt_abi_version());
    zt_shutdown();
    return 0;
}
