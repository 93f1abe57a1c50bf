#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest.h>

#include <iostream>

int main(int aCount, char** aArguments) {
    // What was reported before a crash or a time-out must not be lost in a buffer.
    std::cout.setf(std::ios::unitbuf);
    doctest::Context context;
    context.setOption("duration", true);
    context.setOption("no-colors", true);
    context.applyCommandLine(aCount, aArguments);
    return context.run();
}
