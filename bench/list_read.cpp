// Reads a domain list through the tool's list reader and prints the number
// of entries and the milliseconds the reading took, for the list reading
// alone, without the start-up and the report of a whole run. Built only on
// the list reader's interface, so that list_read.sh can build it against
// another commit's library too.
#include <chrono>
#include <cstdio>
#include <string>

#include "files/list_reader.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIST\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    auto entries = ovelund::readCSV(argv[1]);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!entries) {
        std::fprintf(stderr, "ERROR: %s\n", entries.error().text().c_str());
        return 1;
    }
    std::printf("%zu %.2f\n", entries->size(), took.count());
    return 0;
}
