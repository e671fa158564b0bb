#include "core/run_server.hpp"

int main() {
    return zarn::server_main();
}
