/*
 * Fetches a JSON answer over HTTP and takes an address and a region from it. StartAsync sends the
 * request, OnRequestEnd stores what came, and DoDetect waits for the signal that either
 * OnRequestEnd or StopAsync gives. A request that could not be started sets m_bDone, so that
 * DoDetect does not wait for it.
 */
#include "app/detect/ipsitehandler.h"

#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/text.h"
#include "app/detect/hosts.h"

#include <cJSON.h>

#include <memory>

namespace {

constexpr int kRetries = 5;
constexpr DWORD kAnswerWaitMs = 20000;

// Null unless the member exists and is a string.
const char* GetString(const cJSON* aObject, const char* aName) {
    return cJSON_GetStringValue(cJSON_GetObjectItem(aObject, aName));
}

// Empty fields are kept: the carrier is known by being the last.
std::vector<std::wstring> SplitRegion(const std::wstring& aRegion) {
    // Starting with one field keeps back() valid and the result never empty: "a||b" gives three
    // fields, an empty text gives one.
    std::vector<std::wstring> fields(1);
    for (const wchar_t c : aRegion) {
        if (c == L'|')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

} // namespace

CIPSiteHandler::CIPSiteHandler() : m_pRequest(CreateHttpRequest()) {}

int CIPSiteHandler::StartAsync() {
    if (!m_pRequest)
        return 0;
    // Reset before the request goes out, so that the signal of its answer cannot be wiped out.
    m_signal.Reset();
    m_bDone = false;
    if (m_pRequest->Get("http://" + GetTrueIpHost() + "/talvex/api/v1/trueip", this, kRetries) == RV_OK)
        return 1;
    // No answer will come, so there is nothing to wait for.
    m_bDone = true;
    return 0;
}

void CIPSiteHandler::StopAsync() {
    m_pRequest = nullptr;
    // Wakes a DoDetect that would otherwise sit out its wait.
    m_signal.Signal();
}

int CIPSiteHandler::DoDetect() {
    // Waiting on the thread that runs the request would hold up the very answer waited for.
    if (m_signal.IsCreatorThread())
        return 1;
    LOG_TRACE_THIS(LOG_INFO, "CIPSiteHandler::DoDetect ");
    if (!m_bDone && !m_signal.Wait(kAnswerWaitMs))
        m_bDone = true;
    return 1;
}

void CIPSiteHandler::OnRequestEnd(int aResult, IHttpRequest*, CDataPackage* aData) {
    if (aResult == RV_OK) {
        const std::string body = aData->FlattenPackage();
        LOG_TRACE_THIS(LOG_INFO, "strdata = " << body);
        ReadAnswer(body);
    }
    // Set after the fields are filled, as a woken DoDetect returns at once and they may then be
    // read.
    m_bDone = true;
    m_signal.Signal();
}

void CIPSiteHandler::ReadAnswer(const std::string& aJson) {
    const std::unique_ptr<cJSON, void (*)(cJSON*)> answer(cJSON_Parse(aJson.c_str()),
                                                          [](cJSON* aTree) { cJSON_Delete(aTree); });
    m_strClientIp = Utf8CStrToWide(GetString(answer.get(), "clientIp"));
    // Broken JSON gives a null tree, for which cJSON's lookups answer null; m_regions then keeps
    // what it held.
    if (const char* region = GetString(cJSON_GetObjectItem(answer.get(), "dataBlock"), "region"))
        m_regions = SplitRegion(Utf8ToWide(region));
}
