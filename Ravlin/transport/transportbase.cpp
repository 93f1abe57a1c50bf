#include "Ravlin/transport/transportbase.h"

#include "Tesmor/handle.h"

#include <traffic.h>
#include <ws2tcpip.h>

#include <cerrno>

namespace {

// From Windows 2000 on, the system ignores IP_TOS unless this registry value lets applications set it.
void EnableUserTosSetting() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA(&version)) {
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_ERROR, "CTransportBase::SetTos2Socket, GetVersionEx() failed! err=" << error);
        return;
    }
    if (version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion <= 4)
        return;

    CRegistryKey key;
    LONG rv = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0,
                            KEY_SET_VALUE, key.Put());
    if (rv != ERROR_SUCCESS) {
        LOG_TRACE(LOG_ERROR, "CTransportBase::SetTos2Socket, RegOpenKeyEx() failed! ret=" << rv);
        return;
    }
    const DWORD disabled = 0;
    rv = RegSetValueExA(key.Get(), "DisableUserTOSSetting", 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&disabled), sizeof(disabled));
    if (rv != ERROR_SUCCESS)
        LOG_TRACE(LOG_ERROR, "CTransportBase::SetTos2Socket, RegSetValueEx() failed! ret=" << rv);
}

FLOWSPEC UnspecifiedFlow(SERVICETYPE aServiceType) {
    constexpr ULONG kAny = QOS_NOT_SPECIFIED;
    return {kAny, kAny, kAny, kAny, kAny, aServiceType, kAny, kAny};
}

} // namespace

int CTransportBase::OpenWithSink(ITransportSink* inSink) {
    LOG_ASSERT_RETURN(inSink, RV_ERROR_INVALID_ARG);
    if (std::exchange(m_sink, inSink))
        return RV_OK;

    const int rv = Open_t();
    if (RV_FAILED(rv))
        Disconnect(RV_OK);
    return rv;
}

int CTransportBase::SendDataByUDP(CDataPackage& aData, int /*aMode*/, int /*aReserved*/) {
    return SendData(aData);
}

int CTransportBase::Disconnect(int aReason) {
    m_sink = nullptr;
    return Close_t(aReason);
}

int CTransportBase::OnClose(int /*aHandle*/, int /*aMask*/) {
    ITransportSink* sink = std::exchange(m_sink, nullptr);
    Close_t(RV_OK);
    if (sink)
        sink->OnDisconnect(RV_ERROR_NETWORK_SOCKET_ERROR, this);
    return kHandled;
}

void CTransportBase::Deliver(const char* aBytes, int aCount) {
    if (!m_sink)
        return;
    CDataPackage package(std::string_view(aBytes, aCount));
    m_sink->OnReceive(package, this);
}

void CTransportBase::OnReferenceDestroy() {
    CThreadWrapper* thread = m_bindthread;
    if (thread && !thread->IsCurrent()) {
        DeleteOnThread(this, thread);
        return;
    }
    Disconnect(RV_OK);
    CReferenceControlTimerDeleteT::OnReferenceDestroy();
}

int CTransportBase::SetTos2Socket(CSocket& aSocket, int aTos) {
    [[maybe_unused]] static const bool s_once = (EnableUserTosSetting(), true);
    if (aSocket.SetSockOpt(IPPROTO_IP, IP_TOS, aTos) != 0) {
        LOG_TRACE(LOG_ERROR, "CTransportBase::SetTos2Socket, SetOption(IP_TOS) failed! err=" << errno);
        return RV_ERROR_NETWORK_SOCKET_ERROR;
    }
    return RV_OK;
}

int CTransportBase::SetQos2Socket(CSocket& aSocket, int aTokenRate) {
    QOS_TRAFFIC_CLASS trafficClass{{QOS_OBJECT_TRAFFIC_CLASS, sizeof(trafficClass)}, 1};
    QOS qos{UnspecifiedFlow(SERVICETYPE_QUALITATIVE),
            UnspecifiedFlow(SERVICETYPE_NOTRAFFIC),
            {sizeof(trafficClass), reinterpret_cast<char*>(&trafficClass)}};
    qos.SendingFlowspec.TokenRate = aTokenRate;
    qos.SendingFlowspec.PeakBandwidth = static_cast<ULONG>(aTokenRate * 12LL / 10);

    DWORD returned = 0;
    if (WSAIoctl(aSocket.GetHandle(), SIO_SET_QOS, &qos, sizeof(qos), nullptr, 0, &returned, nullptr,
                 nullptr)) {
        const int error = WSAGetLastError();
        LOG_TRACE(LOG_ERROR, "CTransportBase::SetQos2Socket, WSAIoctl() failed! err=" << error);
        return RV_ERROR_FAILURE;
    }
    return RV_OK;
}
