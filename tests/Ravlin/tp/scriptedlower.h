#pragma once

#include "Ravlin/transport/transportinterface.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

namespace test {

// The transport beneath a TP connection, played by the test.
class CScriptedLower final : public ITransport {
public:
    DWORD AddReference() override { return ++references; }
    DWORD ReleaseReference() override { return --references; }
    ITransportSink* GetSink() override { return sink; }
    int SendDataByUDP(CDataPackage& aData, int, int) override { return SendData(aData); }
    int SetOption(DWORD, void*) override { return RV_ERROR_UNEXPECTED; }
    int GetOption(DWORD, void*) override { return RV_ERROR_INVALID_ARG; }

    int OpenWithSink(ITransportSink* aSink) override {
        sink = aSink;
        return RV_OK;
    }

    int SendData(CDataPackage& aData) override {
        const DWORD taken = std::min(room, aData.GetPackageLength());
        sent += aData.FlattenPackage().substr(0, taken);
        room -= taken;
        aData.AdvancePackageReadPtr(taken);
        return aData.GetPackageLength() == 0 ? RV_OK : RV_ERROR_PARTIAL_DATA;
    }

    int Disconnect(int aReason) override {
        sink = nullptr;
        closeReason = closeReason.value_or(aReason);
        closeThread = GetCurrentThreadId();
        return RV_OK;
    }

    std::atomic<DWORD> references{0};
    ITransportSink* sink = nullptr;
    DWORD room = MAXDWORD;
    std::string sent;
    std::optional<int> closeReason;
    DWORD closeThread = 0;
};

} // namespace test
