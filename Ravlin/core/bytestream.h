#pragma once

#include "Tesmor/datapackage.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

// Byte-order policy: integers travel as the host holds them.
struct CNullConvertor {
    template <class Integer>
    static void Store(Integer aValue, uint8_t* aBytes) {
        std::memcpy(aBytes, &aValue, sizeof aValue);
    }

    template <class Integer>
    static Integer Load(const uint8_t* aBytes) {
        Integer value;
        std::memcpy(&value, aBytes, sizeof value);
        return value;
    }
};

// Byte-order policy: the least significant byte travels first.
struct CLittleEndianConvertor {
    template <class Integer>
    static void Store(Integer aValue, uint8_t* aBytes) {
        for (size_t i = 0; i < sizeof aValue; ++i)
            aBytes[i] = static_cast<uint8_t>(aValue >> (8 * i));
    }

    template <class Integer>
    static Integer Load(const uint8_t* aBytes) {
        Integer value = 0;
        for (size_t i = 0; i < sizeof value; ++i)
            value |= static_cast<Integer>(static_cast<Integer>(aBytes[i]) << (8 * i));
        return value;
    }
};

// Reads unsigned integers and strings from a borrowed block, and appends them to it.
//
// The first failure of either direction sticks: later operations of that direction do nothing but log
// it again, and a value that could not be read keeps what it held. So a caller may chain its
// operations and look at the result once.
//
// Block is CDataPackage, or any class whose Read(destination, count, readCount) consumes what it reads.
template <class Block, class Convertor>
class CByteStreamT {
public:
    explicit CByteStreamT(Block& aBlock) : m_block(aBlock) {}

    int GetReadResult() const { return m_ResultRead; }
    int GetWriteResult() const { return m_ResultWrite; }

    template <class Integer, class = std::enable_if_t<std::is_unsigned_v<Integer>>>
    CByteStreamT& operator>>(Integer& aValue) {
        uint8_t bytes[sizeof aValue];
        if (Read(bytes, sizeof bytes).m_ResultRead == RV_OK)
            aValue = Convertor::template Load<Integer>(bytes);
        return *this;
    }

    template <class Integer, class = std::enable_if_t<std::is_unsigned_v<Integer>>>
    CByteStreamT& operator<<(Integer aValue) {
        uint8_t bytes[sizeof aValue];
        Convertor::Store(aValue, bytes);
        return Write(bytes, sizeof bytes);
    }

    CByteStreamT& Read(void* aDst, unsigned long aCount) {
        if (m_ResultRead == RV_OK)
            m_ResultRead = Consume(aDst, aCount);
        if (m_ResultRead != RV_OK)
            LOG_TRACE(LOG_ERROR, "CByteStreamT::Read, can't read. m_ResultRead=" << m_ResultRead);
        return *this;
    }

    CByteStreamT& Write(const void* aSrc, unsigned long aCount) {
        if (m_ResultWrite == RV_OK)
            m_ResultWrite = m_block.Write(aSrc, aCount, nullptr);
        if (m_ResultWrite != RV_OK)
            LOG_TRACE(LOG_ERROR, "CByteStreamT::Write, can't write. m_ResultWrite=" << m_ResultWrite);
        return *this;
    }

    // Reads aCount bytes. The string grows with the bytes that are really there, so a count that comes
    // from outside allocates nothing by itself.
    CByteStreamT& ReadString(std::string& aText, uint32_t aCount) {
        std::string text;
        char piece[256];
        while (text.size() < aCount && m_ResultRead == RV_OK) {
            const size_t size = std::min(sizeof piece, aCount - text.size());
            if (Read(piece, static_cast<unsigned long>(size)).m_ResultRead == RV_OK)
                text.append(piece, size);
        }
        if (m_ResultRead == RV_OK)
            aText = std::move(text);
        return *this;
    }

    // Reads a 32-bit count and then that many bytes.
    CByteStreamT& ReadLengthString(std::string& aText) {
        uint32_t count = 0;
        *this >> count;
        return ReadString(aText, count);
    }

private:
    int Consume(void* aDst, unsigned long aCount) {
        if constexpr (std::is_same_v<Block, CDataPackage>)
            return m_block.Read(aDst, aCount, nullptr, true);
        else
            return m_block.Read(aDst, aCount, nullptr);
    }

    Block& m_block;
    int m_ResultRead = RV_OK;
    int m_ResultWrite = RV_OK;
};
