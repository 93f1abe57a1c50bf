#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// Damages valid samples. All that it does follows from its seed.
class CMutator {
public:
    explicit CMutator(uint64_t aSeed) : m_state(aSeed) {}

    size_t Below(size_t aBound);
    bool OneIn(size_t aCount) { return Below(aCount) == 0; }

    // One of the samples with a few changes: mostly so few that a reader gets far before it meets them.
    std::string Mutate(const std::vector<std::string>& aSamples);

private:
    template <class List>
    auto& Pick(const List& aList) {
        return aList[Below(std::size(aList))];
    }

    void Change(std::string& aInput, const std::string& aDonor);

    uint64_t m_state;
};

} // namespace test
