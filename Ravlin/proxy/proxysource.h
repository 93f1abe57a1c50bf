#pragma once

#include "Ravlin/message/httpproxyinfo.h"
#include "Tesmor/smartpointer.h"
#include "Tesmor/utiltemplate.h"

#include <string>

enum ProxyLookupResult {
    // A candidate was handed out. A null record means "connect directly".
    PROXY_LOOKUP_GOT = 0,
    // There is no further candidate.
    PROXY_LOOKUP_NONE = 1,
    // The answer depends on a file that is still being downloaded.
    PROXY_LOOKUP_PENDING = 2,
};

// One place that names proxies: a manual list, a PAC script or an INS file. Reset and GetProxyInfo are called
// under the proxy manager's lock; RunScript without it.
class IGetProxyInfo : public IReferenceControl {
public:
    // The input is the manual list itself, or the URL of the file.
    virtual int StartUp(const std::string& aInput) = 0;

    // Goes back to the first candidate for a destination. Answers 0 when the source can tell that it has
    // none.
    virtual int Reset(const std::string& aHost, unsigned short aPort) = 0;

    // Hands out the candidates since the last Reset, one per call.
    virtual ProxyLookupResult GetProxyInfo(const std::string& aHost, unsigned short aPort,
                                           CSmartPointerT<CHttpProxyInfo>& aProxy) = 0;

    // Whether the source answers by running a script, and has it. That stays so once it is.
    virtual bool HasScript() const { return false; }

    // The script's answer for a destination, in the form of a PAC result. It may take seconds, so the
    // manager asks without its lock, beside other lookups: this leaves the source as it is.
    virtual std::string RunScript(const std::string& /*aHost*/, unsigned short /*aPort*/) const { return {}; }
};
