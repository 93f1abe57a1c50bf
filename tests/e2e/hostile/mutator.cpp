/*
 * Makes damaged inputs out of valid samples, the same ones for the same seed. Mutate copies a
 * random sample and passes it through Change a few times, and Change draws a place and one kind of
 * damage. The choices come from Below, which advances the one state, so adding or reordering a
 * draw changes what follows for a seed.
 */
#include "tests/e2e/hostile/mutator.h"

#include <algorithm>
#include <string_view>

namespace test {
namespace {

using namespace std::string_view_literals;

// Beyond the longest head that the HTTP parser takes.
constexpr size_t kMaxInputLength = 300000;

constexpr std::string_view kDigits = "0123456789";
// The sv suffix keeps the marks behind the leading NUL, where a plain literal would end at once.
constexpr std::string_view kMarks = "\0\t\n\r \"%'*,-./:;=[\\]{|}\x7F\x80\xC0\xFF"sv;
constexpr const char* kNumbers[] = {
    "0",          "-1",         "255",      "65536",    "2147483647",          "2147483648",
    "4294967295", "4294967296", "7fffffff", "ffffffff", "9223372036854775807", "18446744073709551616",
    "1e999"};
constexpr uint32_t kWords[] = {0,      1,      2,       0x7F,       0x80,       0xFF,       0x100,     0x800,
                               0x7FFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};

enum Kind {
    FlipBit,
    AddToByte,
    SetByte,
    SetWord,
    CopyWord,
    SetNumber,
    InsertMark,
    Erase,
    Truncate,
    Splice,
    Repeat,
    KindCount
};

// Near the end, replace clips what it removes but not what it inserts: four bytes at the last
// position lengthen the input by three.
void Overwrite(std::string& aInput, size_t aAt, const std::string& aBytes) {
    aInput.replace(aAt, aBytes.size(), aBytes);
}

} // namespace

// SplitMix64, for which neighbouring seeds give unrelated numbers.
size_t CMutator::Below(size_t aBound) {
    uint64_t bits = m_state += 0x9E3779B97F4A7C15;
    bits = (bits ^ bits >> 30) * 0xBF58476D1CE4E5B9;
    bits = (bits ^ bits >> 27) * 0x94D049BB133111EB;
    return (bits ^ bits >> 31) % aBound;
}

std::string CMutator::Mutate(const std::vector<std::string>& aSamples) {
    std::string input = Pick(aSamples);
    // One or two changes, or up to twelve in a quarter of the cases. An emptied input stops the
    // loop, as Below cannot take 0.
    for (size_t changes = 1 + Below(OneIn(4) ? 12 : 2); changes > 0 && !input.empty(); --changes)
        Change(input, Pick(aSamples));
    return input.substr(0, kMaxInputLength);
}

void CMutator::Change(std::string& aInput, const std::string& aDonor) {
    const size_t at = Below(aInput.size());
    const size_t length = 1 + Below(OneIn(2) ? 4 : 64);
    switch (Below(KindCount)) {
    case FlipBit:
        aInput[at] ^= 1 << Below(8);
        break;
    case AddToByte:
        aInput[at] += OneIn(2) ? 1 : -1;
        break;
    case SetByte:
        aInput[at] = OneIn(2) ? Pick(kMarks) : static_cast<char>(Below(256));
        break;
    case SetWord: {
        const char* word = reinterpret_cast<const char*>(&Pick(kWords));
        Overwrite(aInput, at, std::string(word, 1 << Below(3)));
        break;
    }
    case CopyWord:
        // Among records that point to each other, this makes loops.
        Overwrite(aInput, at, aInput.substr(at - std::min(at, 4 * (1 + Below(5))), 4));
        break;
    case SetNumber: {
        // Replaces the next run of digits from here on. Without one, first is the end and the
        // number is appended. A run that reaches the end gives a huge count, which replace clips.
        const size_t first = std::min(aInput.find_first_of(kDigits, at), aInput.size());
        aInput.replace(first, aInput.find_first_not_of(kDigits, first) - first, Pick(kNumbers));
        break;
    }
    case InsertMark:
        aInput.insert(at, 1, Pick(kMarks));
        break;
    case Erase:
        aInput.erase(at, length);
        break;
    case Truncate:
        aInput.resize(at);
        break;
    case Splice:
        aInput.insert(at, aDonor, Below(aDonor.size()), length);
        break;
    case Repeat: {
        // The position lies inside the input, so the piece is never empty and the loop below ends.
        const std::string piece = aInput.substr(at, length);
        const size_t growth = Below(OneIn(100) ? kMaxInputLength : OneIn(4) ? 1024 : 16);
        std::string run = piece;
        while (run.size() < growth)
            run += piece;
        aInput.insert(at, run);
        break;
    }
    }
}

} // namespace test
