#include "app/detect/servernethandler.h"

#include "Morvane/dllresourcemgr.h"
#include "Tesmor/log.h"

#include <tinyxml.h>

#include <algorithm>

namespace {

constexpr wchar_t kNotifyWindowClass[] = L"PingNotifyWindow";
constexpr DWORD kStopWaitMs = 2000;
constexpr int kTotalLoss = 100;
constexpr int kWorstUsableDelayMs = 2000;

// The unit is alive: its thread, which shares it, is blocked in the send.
LRESULT CALLBACK PingNotifyWndProc(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
    if (aMessage != WM_PING_RESULT)
        return DefWindowProcW(aWindow, aMessage, aWParam, aLParam);
    if (auto* sink = reinterpret_cast<IPingSink*>(GetWindowLongPtrW(aWindow, GWLP_USERDATA)))
        sink->OnPingResult(reinterpret_cast<const CPingUnit*>(aWParam));
    return 0;
}

// The window is never shown.
CWindowHandle CreateNotifyWindow(IPingSink* aSink) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    if (WNDCLASSW windowClass{}; !GetClassInfoW(module, kNotifyWindowClass, &windowClass)) {
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = PingNotifyWndProc;
        windowClass.hInstance = module;
        windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = kNotifyWindowClass;
        RegisterClassW(&windowClass);
    }
    CWindowHandle window(CreateWindowExW(0, kNotifyWindowClass, L"KLORB.PingWindow", WS_OVERLAPPEDWINDOW,
                                         CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr, module,
                                         nullptr));
    if (window)
        SetWindowLongPtrW(window.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(aSink));
    return window;
}

} // namespace

CServerNetHandler::CServerNetHandler(const std::vector<ServerEntry>& aServers)
    : m_hNotifyWnd(CreateNotifyWindow(this)) {
    LoadServerConfig();
    for (const ServerEntry& server : aServers)
        m_vecServerNetInfo.push_back({server.name, server.host});
}

CServerNetHandler::~CServerNetHandler() {
    StopPing();
    // Destroying a window can let in a report that is waiting.
    SetWindowLongPtrW(m_hNotifyWnd.Get(), GWLP_USERDATA, 0);
}

void CServerNetHandler::LoadServerConfig() {
    const DllResourceMgr* resources = DllResourceMgr::instance();
    int size = 0;
    resources->LoadData("svrdata", nullptr, size);
    if (size <= 0)
        return;
    std::string xml(size, '\0');
    resources->LoadData("svrdata", xml.data(), size);
    ReadLimits(xml.c_str());
}

void CServerNetHandler::ReadLimits(const char* aXml) {
    TiXmlDocument document;
    document.Parse(aXml);
    const TiXmlElement* root = document.Error() ? nullptr : document.FirstChildElement("SvrDetect");
    if (const TiXmlElement* icmp = root ? root->FirstChildElement("ICMP") : nullptr) {
        icmp->QueryIntAttribute("lost", &m_nLostLimit);
        icmp->QueryIntAttribute("deley", &m_nDelayLimit);
        icmp->QueryIntAttribute("times", &m_nPingTimes);
    }
}

int CServerNetHandler::Start() {
    LOG_TRACE_THIS(LOG_INFO,
                   "CServerNetHandler::Start m_vecServerNetInfo.size() =" << m_vecServerNetInfo.size());
    m_signal.Reset();
    m_bDone = false;
    if (m_vecServerNetInfo.empty())
        return 0;

    for (size_t i = 0; i < m_vecServerNetInfo.size(); ++i) {
        const std::string& host = m_vecServerNetInfo[i].strUrl;
        LOG_TRACE_THIS(LOG_INFO,
                       "CServerNetHandler::Start m_vecServerNetInfo[" << i << "]->strUrl =" << host);
        m_vecPingUnits.push_back(std::make_shared<CPingUnit>(this, host, m_nPingTimes));
        if (!m_vecPingUnits.back()->StartPing())
            Record(host, 0, kTotalLoss);
    }
    return 1;
}

int CServerNetHandler::DoDetect() {
    if (m_signal.IsCreatorThread())
        return 1;
    LOG_TRACE_THIS(LOG_INFO, "CServerNetHandler::DoDetect()");
    if (!m_bDone && !m_vecServerNetInfo.empty())
        m_signal.Wait(INFINITE);
    return 1;
}

void CServerNetHandler::StopPing() {
    for (const auto& unit : m_vecPingUnits)
        unit->RequestStop();
    // A thread that outlasts the wait, which all share, keeps its unit alive until it ends.
    const DWORD start = GetTickCount();
    for (const auto& unit : m_vecPingUnits)
        unit->Join(kStopWaitMs - std::min(GetTickCount() - start, kStopWaitMs));
    m_vecPingUnits.clear();
    m_signal.Signal();
}

void CServerNetHandler::OnPingResult(const CPingUnit* aUnit) {
    if (aUnit)
        Record(aUnit->GetHost(), aUnit->GetTally().AverageDelay(), aUnit->GetTally().LossPercent());
}

void CServerNetHandler::Record(const std::string& aHost, int aAvgDelay, int aLossPercent) {
    LOG_TRACE_THIS(LOG_INFO, aHost << " nAvgDelay = " << aAvgDelay << ", nLossPercent = " << aLossPercent);
    bool allDone = true;
    for (ServerNetInfo& server : m_vecServerNetInfo) {
        if (server.strUrl == aHost) {
            server.nAvgDelay = aAvgDelay;
            server.nLossPercent = aLossPercent;
            server.bDone = true;
        }
        allDone = allDone && server.bDone;
    }
    if (allDone) {
        m_bDone = true;
        m_signal.Signal();
    }
}

bool CServerNetHandler::IsAllDelayOk() const {
    return std::all_of(m_vecServerNetInfo.begin(), m_vecServerNetInfo.end(),
                       [this](const ServerNetInfo& aServer) { return aServer.nAvgDelay <= m_nDelayLimit; });
}

bool CServerNetHandler::IsAllLossOk() const {
    return std::all_of(m_vecServerNetInfo.begin(), m_vecServerNetInfo.end(),
                       [this](const ServerNetInfo& aServer) { return aServer.nLossPercent <= m_nLostLimit; });
}

int CServerNetHandler::GetGoodServerCount() const {
    int count = 0;
    for (const ServerNetInfo& server : m_vecServerNetInfo)
        count += server.nLossPercent <= m_nLostLimit && server.nAvgDelay <= m_nDelayLimit;
    return count;
}

const ServerNetInfo* CServerNetHandler::GetBestServer() const {
    int bestLoss = kTotalLoss;
    for (const ServerNetInfo& server : m_vecServerNetInfo)
        bestLoss = std::min(bestLoss, server.nLossPercent);

    const ServerNetInfo* best = nullptr;
    for (const ServerNetInfo& server : m_vecServerNetInfo) {
        if (server.nLossPercent == bestLoss &&
            server.nAvgDelay <= (best ? best->nAvgDelay : kWorstUsableDelayMs))
            best = &server;
    }
    return best;
}
