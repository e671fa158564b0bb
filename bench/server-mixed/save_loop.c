/* bench-save-loop FILE SECONDS
 * The disk's limit for saving one document: write the bytes of FILE to FILE.tmp, fdatasync,
 * rename over FILE, as fast as one thread can for SECONDS; prints saves per second. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench-save-loop FILE SECONDS\n");
        return 2;
    }
    const char* file = argv[1];
    double seconds = atof(argv[2]);
    int fd = open(file, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(file);
        return 1;
    }
    char* data = malloc((size_t)st.st_size);
    if (read(fd, data, (size_t)st.st_size) != st.st_size) return 1;
    close(fd);
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.loop.tmp", file);
    long saves = 0;
    double start = now();
    while (now() - start < seconds) {
        int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || write(out, data, (size_t)st.st_size) != st.st_size || fdatasync(out) != 0) return 1;
        close(out);
        if (rename(tmp, file) != 0) return 1;
        ++saves;
    }
    printf("%.0f\n", (double)saves / (now() - start));
    free(data);
    return 0;
}
