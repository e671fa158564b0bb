// stub-http: the stub HTTP server as a program, for fake programs and scripts.
//   stub-http [--listen [HOST:]PORT] [--routes FILE] [--log FILE] [--port-file FILE] [--lifetime SECONDS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stub_http_run.hpp"

int main(int argc, char** argv) {
    zarn::testkit::StubHttpRunOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Each option takes a value, so this test comes before the name is looked at: an unknown
        // option in last place gets this message and not the usage text.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "stub-http: %s needs a value\n", a.c_str());
            return 2;
        }
        // Steps over the value, so the loop's own increment lands on the next option. A repeated
        // option overwrites the earlier one.
        std::string v = argv[++i];
        if (a == "--listen") {
            // A malformed address stops here with exit code 2, before the server is started.
            auto addr = zarn::testkit::parse_listen_address(v);
            if (!addr) {
                std::fprintf(stderr, "stub-http: bad address \"%s\"\n", v.c_str());
                return 2;
            }
            o.listen = *addr;
        } else if (a == "--routes") {
            o.routes = v;
        } else if (a == "--log") {
            o.log = v;
        } else if (a == "--port-file") {
            o.port_file = v;
        } else if (a == "--lifetime") {
            o.lifetime = std::chrono::seconds(std::atol(v.c_str()));
        } else {
            std::fprintf(
                stderr,
                "usage: stub-http [--listen [HOST:]PORT] [--routes FILE] [--log FILE] [--port-file FILE] "
                "[--lifetime SECONDS]\n");
            return 2;
        }
    }
    // The server's result becomes the exit code, separate from the 2 used above for bad arguments.
    return zarn::testkit::run_stub_http(o);
}
