// A stand-in for sd-cli that costs as little as a program can: the file named by $BENCH_SDCLI_PNG
// is written in one go to the path after "-o".
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* src = std::getenv("BENCH_SDCLI_PNG");
    const char* out = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-o") == 0) out = argv[i + 1];
    if (!src || !out) return 2;
    int in = ::open(src, O_RDONLY);
    int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    struct stat st {};
    if (in < 0 || fd < 0 || ::fstat(in, &st) != 0) return 1;
    off_t offset = 0;
    while (offset < st.st_size)
        if (::sendfile(fd, in, &offset, static_cast<size_t>(st.st_size - offset)) <= 0) return 1;
    return ::close(fd) == 0 ? 0 : 1;
}
