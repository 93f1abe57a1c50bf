#pragma once

#include "app/detect/detecthandler.h"
#include "app/detect/wmiinfo.h"

#include <iphlpapi.h>

#include <string>
#include <vector>

// A network adapter. From WMI its name is one blank; from the IP Helper all three texts are empty unless it
// is an Ethernet adapter.
struct NetAdapterInfo {
    std::wstring strAdapterName;
    std::wstring strDescription;
    std::wstring strMacAddress;
};

// Lists the physical network adapters, from WMI or else from the IP Helper, and asks whether the computer is
// connected to a network.
class CNetAdapterHandler : public IDetectHandler {
public:
    int GetType() const override { return DETECT_NET_ADAPTER; }
    int DoDetect() override;

    // Takes the physical adapters from the instances of Win32_NetworkAdapter.
    void ReadAdapterItems(const WmiItems& aItems);

    // Takes every adapter of the IP Helper's chain.
    void ReadAdapterChain(const IP_ADAPTER_INFO* aFirst);

    std::vector<NetAdapterInfo> m_adapters;
    bool m_bNetWorkConnected = false;

private:
    bool GetAdapterInfoEx();
    void GetAdapterInfo();
    void TestNetConnect();
};
