// usage: notifywriter.exe WRITER COUNT
// Appends COUNT records to the notify file next to it, each with the writer and its own number.
#include "Tesmor/notifyfile.h"
#include "Tesmor/result.h"

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const unsigned long writer = std::strtoul(argv[1], nullptr, 10);
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    for (unsigned long number = 0; number < count; ++number) {
        if (Notify2Backsvr(writer, number, "", "x") != RV_OK)
            return 1;
    }
    return 0;
}
