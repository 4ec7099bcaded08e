// Saves a page-sized JSON file over and over through the file service's writer, so a test can
// kill it part-way and check what a crash leaves behind.

#include "files/fs_ops.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    for (unsigned long round = 0;; ++round) {
        std::string json = "{\"version\":1,\"round\":" + std::to_string(round) + ",\"items\":[";
        for (int i = 0; i < 2000; ++i)
            json += (i ? ",\"" : "\"") + std::string(100, char('a' + (round + i) % 26)) + "\"";
        json += "]}";
        if (!vantrel::files::writeFileAtomically(argv[1], json))
            return 1;
        if (round == 0)
            std::fputs("writing\n", stdout), std::fflush(stdout);
    }
}
