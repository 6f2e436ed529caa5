// Makes the template cluster of this build folder (fixture quorvel_server).
#include <cstdio>
#include <exception>

#include "tests/support/QuorvelTestServer.h"

int main()
{
    try {
        TQuorvelTestServer::PrepareTemplate();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
