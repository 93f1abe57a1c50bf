/*
 * Chooses the two summary lines of a finished run from the results of four checks. Only the first
 * reason that matches is told, so the order of the tests ranks the reasons.
 */
#include "app/ui/summary.h"

#include "app/detect/evaluators.h"
#include "app/detect/ipsitehandler.h"
#include "app/detect/servernethandler.h"
#include "app/ui/texts.h"

#include <algorithm>

namespace {

// A server's name begins with that of its carrier, as in "联通服务器1".
constexpr size_t kCarrierNameLength = 2;

std::wstring DescribeServerTrouble(const CServerNetHandler& aServers) {
    // Loss is tested before delay. The text for loss differs when the delay is bad too, and with
    // neither the result is empty.
    if (!aServers.IsAllLossOk())
        return Text(aServers.IsAllDelayOk() ? "s.detect.net.lost" : "s.detect.net.lost.1");
    return aServers.IsAllDelayOk() ? L"" : Text("s.detect.net.deley");
}

} // namespace

std::wstring SummarizeNetwork(bool aFailed, const CIPSiteHandler* aSite, const CServerNetHandler* aServers) {
    int carrierOk = 0;
    int reachable = 0;
    GetIPSiteResult(aSite, carrierOk, reachable);
    if (aFailed) {
        if (!reachable)
            return Text("s.detect.net.disconnect");
        return aServers ? DescribeServerTrouble(*aServers) : L"";
    }
    if (!carrierOk) {
        const bool named = aSite && !aSite->m_regions.empty();
        // The conditional makes a temporary string that lives until FormatText has returned, so
        // its c_str stays valid for the call.
        return FormatText("s.fmt.detect.net.e.site",
                          (named ? aSite->m_regions.back() : Text("s.unknow")).c_str());
    }
    const ServerNetInfo* best = aServers ? aServers->GetBestServer() : nullptr;
    return best ? FormatText("s.fmt.detect.net.ok", best->strName.substr(0, kCarrierNameLength).c_str())
                : L"";
}

std::wstring SummarizeSystem(bool aFailed, const CCpuInfoHandler* aCpu, const CMemoryInfoHandler* aMemory) {
    if (aFailed)
        return Text("s.detect.sys.below.standard");
    // The weaker part decides: levels 3 and 2 give quality2, while 1 or 0 falls to the default.
    switch (std::min(GetCpuLevel(aCpu), GetMemoryLevel(aMemory))) {
    case 3:
        return Text("s.detect.sys.ok.quality1");
    case 2:
        return Text("s.detect.sys.ok.quality2");
    default:
        return Text("s.detect.sys.ok.quality3");
    }
}
