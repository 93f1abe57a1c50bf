#pragma once

#include "tests/e2e/hostile/mutator.h"
#include "tests/support/testing.h"

#include <string>
#include <string_view>
#include <vector>

// Feeds damaged input to the readers of outside bytes. A crash, a hang, an exception, undefined behaviour or
// a demand for memory out of proportion ends the program, with the reader's name, the input and its seed.
//
// The environment may set HOSTILE_COUNT, the inputs for each reader; HOSTILE_SEED, the seed of the first
// input, from which the others count up; and HOSTILE_READER, the name of the only reader to run. For example:
//     HOSTILE_COUNT=100000 ./dev test --target x64 e2e -- -R hostile -V
namespace test {

struct Reader {
    const char* name;

    // True when it took the input, which is guarded. Its other choices, such as cuts, come from aRandom.
    bool (*read)(std::string_view aInput, CMutator& aRandom);

    // The reader must take each of them.
    std::vector<std::string> samples;
};

void Attack(const std::vector<Reader>& aReaders);

// For a reader: ends the program with a report unless the claim holds.
void Expect(bool aHolds, const char* aClaim);

// A copy that ends where an unreadable page begins. It is valid until the next call.
std::string_view Guard(std::string_view aBytes);

// Cuts the bytes at random places, from every byte to hardly any.
std::vector<std::string_view> Cut(std::string_view aBytes, CMutator& aRandom);

} // namespace test
