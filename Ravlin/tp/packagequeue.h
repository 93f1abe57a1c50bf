#pragma once

#include "Tesmor/datapackage.h"

#include <cstdint>
#include <utility>

// Bytes that arrive in pieces and leave in other pieces, without being copied. Unlike a bare chain it knows
// its length and its last block, so a long message that arrives in small pieces costs no more per piece.
class CPackageQueue {
public:
    uint64_t GetLength() const { return m_length; }

    // Null when empty.
    const CDataPackage* GetFront() const { return m_head.get(); }

    void Append(CPackagePtr aChain) {
        if (!aChain)
            return;
        m_length += aChain->GetPackageLength();
        if (m_head)
            m_tail->Append(aChain.release());
        else
            m_tail = (m_head = std::move(aChain)).get();
        while (m_tail->GetNext())
            m_tail = m_tail->GetNext();
    }

    // Removes the first aLength bytes, which must be there. Null for none, and when memory runs out.
    CPackagePtr Take(uint32_t aLength) {
        if (aLength == 0)
            return nullptr;
        CPackagePtr rest;
        if (aLength < m_length) {
            rest.reset(m_head->Disjoint(aLength));
            if (!rest)
                return nullptr;
            // A cut inside the last block makes a new last block.
            if (!rest->GetNext())
                m_tail = rest.get();
        }
        m_length -= aLength;
        return std::exchange(m_head, std::move(rest));
    }

    void Clear() {
        m_head.reset();
        m_length = 0;
    }

private:
    CPackagePtr m_head;
    // Meaningful only while there is a head.
    CDataPackage* m_tail = nullptr;
    uint64_t m_length = 0;
};
