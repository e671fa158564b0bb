/* bench-save-loop FOLDER COUNT WRITERS SECONDS [unserialised]
 * The disk's limit for the saves PATCH makes: WRITERS threads, each saving one of the COUNT
 * workshop files ws-00000000.json .. of FOLDER picked at random, again and again, with the
 * store's sequence: saves of one file one after the other, in the order they were asked for (a
 * change of a workshop loads, changes and saves it under its lock, which the store grants first
 * come first served), a temporary file of its own beside the target, write, fdatasync,
 * rename over the target, fsync of the folder. Runs for SECONDS and prints "saves/s p99_ms".
 * "unserialised" lets saves of one file overlap (the bare disk, which no change could use). */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kMaxSamples = 1 << 16 };

struct File {
    char path[4096];
    char* data;
    size_t size;
    /* saves of one file in the order they were asked for, as the store grants its lock */
    pthread_mutex_t lock;
    pthread_cond_t turn;
    unsigned long next, serving;
};

static struct File* files;
static int count;
static const char* folder;
static double seconds;
static double start;
static int serialised = 1;

struct Writer {
    int index;
    long saves;
    double* latencies; /* ms, one per save */
    int failed;
};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int save(const struct File* f, int writer, long n) {
    char tmp[4200];
    snprintf(tmp, sizeof tmp, "%s.%d-%ld.tmp", f->path, writer, n);
    int out = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    size_t done = 0;
    while (done < f->size) {
        ssize_t w = write(out, f->data + done, f->size - done);
        if (w <= 0) return -1;
        done += (size_t)w;
    }
    if (fdatasync(out) != 0 || close(out) != 0) return -1;
    if (rename(tmp, f->path) != 0) return -1;
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    fsync(dir);
    close(dir);
    return 0;
}

static void take_turn(struct File* f) {
    pthread_mutex_lock(&f->lock);
    unsigned long ticket = f->next++;
    while (f->serving != ticket) pthread_cond_wait(&f->turn, &f->lock);
    pthread_mutex_unlock(&f->lock);
}

static void end_turn(struct File* f) {
    pthread_mutex_lock(&f->lock);
    ++f->serving;
    pthread_cond_broadcast(&f->turn);
    pthread_mutex_unlock(&f->lock);
}

static void* run(void* arg) {
    struct Writer* w = arg;
    unsigned seed = (unsigned)w->index * 2654435761u + 1;
    while (now() - start < seconds && w->saves < kMaxSamples) {
        struct File* f = &files[rand_r(&seed) % (unsigned)count];
        double t0 = now();
        if (serialised) take_turn(f);
        int failed = save(f, w->index, w->saves);
        if (serialised) end_turn(f);
        if (failed) {
            w->failed = 1;
            break;
        }
        w->latencies[w->saves++] = (now() - t0) * 1000.0;
    }
    return NULL;
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: bench-save-loop FOLDER COUNT WRITERS SECONDS [unserialised]\n");
        return 2;
    }
    folder = argv[1];
    count = atoi(argv[2]);
    int writers = atoi(argv[3]);
    seconds = atof(argv[4]);
    serialised = !(argc > 5 && strcmp(argv[5], "unserialised") == 0);
    if (count <= 0 || writers <= 0) return 2;
    files = calloc((size_t)count, sizeof *files);
    for (int i = 0; i < count; ++i) {
        struct File* f = &files[i];
        snprintf(f->path, sizeof f->path, "%s/ws-%08x.json", folder, i);
        int fd = open(f->path, O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            perror(f->path);
            return 1;
        }
        f->size = (size_t)st.st_size;
        pthread_mutex_init(&f->lock, NULL);
        pthread_cond_init(&f->turn, NULL);
        f->data = malloc(f->size);
        if (read(fd, f->data, f->size) != (ssize_t)f->size) return 1;
        close(fd);
    }
    struct Writer* ws = calloc((size_t)writers, sizeof *ws);
    pthread_t* threads = calloc((size_t)writers, sizeof *threads);
    start = now();
    for (int i = 0; i < writers; ++i) {
        ws[i].index = i;
        ws[i].latencies = malloc(sizeof(double) * kMaxSamples);
        pthread_create(&threads[i], NULL, run, &ws[i]);
    }
    long total = 0;
    for (int i = 0; i < writers; ++i) {
        pthread_join(threads[i], NULL);
        if (ws[i].failed) {
            fprintf(stderr, "bench-save-loop: a save failed\n");
            return 1;
        }
        total += ws[i].saves;
    }
    double elapsed = now() - start;
    double* all = malloc(sizeof(double) * (size_t)(total > 0 ? total : 1));
    long k = 0;
    for (int i = 0; i < writers; ++i) {
        memcpy(all + k, ws[i].latencies, sizeof(double) * (size_t)ws[i].saves);
        k += ws[i].saves;
    }
    qsort(all, (size_t)total, sizeof *all, by_value);
    double p99 = total > 0 ? all[(long)((double)(total - 1) * 0.99)] : 0.0;
    printf("%.0f %.1f\n", (double)total / elapsed, p99);
    return 0;
}
