#pragma once

#include "Tesmor/smartpointer.h"
#include "app/detect/detecthandler.h"
#include "app/detect/resultsignal.h"
#include "app/httprequest/httprequest.h"

#include <atomic>
#include <string>
#include <vector>

// Asks the public-address service which address the computer's traffic comes from, and from which region.
// The request runs on the user-interface thread from StartAsync on; DoDetect waits for it, 20 seconds at
// most.
class CIPSiteHandler : public IDetectHandler, public IHttpRequestSink {
public:
    CIPSiteHandler();

    int GetType() const override { return DETECT_IP_SITE; }
    int DoDetect() override;
    int IsAsync() const override { return 1; }
    int StartAsync() override;
    void StopAsync() override;

    void OnRequestEnd(int aResult, IHttpRequest* aRequest, CDataPackage* aData) override;

    // Takes the address and the region from the service's JSON answer, as far as it holds them.
    void ReadAnswer(const std::string& aJson);

    std::wstring m_strClientIp;
    // The fields of the region, of which the last names the carrier.
    std::vector<std::wstring> m_regions;
    // The request has ended or the wait for it has timed out. Stays false when the check is stopped before.
    std::atomic<bool> m_bDone{false};

private:
    CResultSignal m_signal{L"CIPSiteHandler"};
    CSmartPointerT<IHttpRequest> m_pRequest;
};
