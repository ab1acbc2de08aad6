/* The smallest useful host: sample the machine for three seconds. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "zenthora.h"

/* Setup runs library, options, monitor, start, and teardown undoes it in reverse, freeing the
   monitor before the library shuts down. */
int main(void) {
    zt_monitor_options options;
    zt_monitor* monitor;
    zt_sample load;
    char text[32];
    int32_t id;
    int i;

    if (zt_init(NULL) != ZT_OK) return 1;

    /* Zeroing first means options not set below are 0 rather than leftover stack bytes. */
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.backend = ZT_BACKEND_SYSTEM;
    options.sample_ms = 500;
    monitor = zt_monitor_create(&options);
    if (monitor == NULL) {
        zt_last_error(text, sizeof text);
        fprintf(stderr, "zt_monitor_create: %s\n", text);
        return 1;
    }
    zt_monitor_start(monitor);

    id = zt_monitor_find(monitor, "cpu.load");
    /* Six waits of 500 ms make the three seconds, each as long as sample_ms. */
    for (i = 0; i < 6; ++i) {
        usleep(500 * 1000);
        zt_monitor_read(monitor, &id, 1, &load);
        zt_format_value(ZT_UNIT_RATIO, 0, load.value, NULL, text, sizeof text);
        printf("processor load: %s\n", load.status == ZT_SAMPLE_MISSING ? "-" : text);
    }

    zt_monitor_free(monitor);
    zt_shutdown();
    return 0;
}
