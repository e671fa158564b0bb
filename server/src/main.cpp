#include "core/run_server.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only: OpenSSL (under libcurl) keeps per-thread state for blocking-pool threads
// that are still alive when the process exits; LeakSanitizer would report it as a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\n";
}
#endif

int main() {
    return zarn::server_main();
}
