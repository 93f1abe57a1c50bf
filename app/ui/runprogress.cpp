/*
 * Drives the window through a run: a check that begins adds a running row, a check that ends fills
 * its row and sorts it within its section, and the last check or a cancel switches the page and
 * the captions. Rows exist twice, as items in m_vecDetectItems and as controls in
 * m_pLayoutDisplayRet, and the controls' tags lead back to the items. The system checks have to be
 * added before the network section begins, because a new row goes into whichever section is on
 * top.
 */
#include "app/ui/delegatemain.h"

#include "Tesmor/log.h"
#include "app/detect/cpuinfohandler.h"
#include "app/detect/delegatedetect.h"
#include "app/detect/ipsitehandler.h"
#include "app/detect/memoryinfohandler.h"
#include "app/detect/servernethandler.h"
#include "app/ui/controls.h"
#include "app/ui/summary.h"
#include "app/ui/texts.h"

#include <algorithm>

namespace {

// The table of checks in verdict.cpp has 11 types; less the two network ones, 9 remain. These
// counts are only announced in the headers, and UpdateSectionCounter replaces them later.
constexpr int kSystemCheckCount = 9;
constexpr int kNetCheckCount = 2;

// A section is its header, a separator and its rows. The newest section is at the top of the list.
constexpr int kFirstRowOffset = 2;

// The values are the positions of the labels in a section header, so they must follow the order of
// the append calls in InsertSection.
enum HeaderItem { HEADER_TITLE, HEADER_TOTAL, HEADER_COUNT, HEADER_TAIL };

constexpr SkinColor kPlannedCountColor = 0xFF00D572;
constexpr SkinColor kSeparatorColor = 0xFFE9EBF1;
constexpr wchar_t kNormalPicture[] = L"file='machine.png' source='0,0,84,84'";
constexpr wchar_t kFailurePicture[] = L"file='machine.png' source='84,0,168,84'";

// DETECT_PROCESS comes after the network types in DetectType yet belongs to the system section, so
// this tests for the two network types and not for a range.
bool IsSystemCheck(int aType) {
    return aType != DETECT_IP_SITE && aType != DETECT_SERVER_NET;
}

// The cast is not checked at run time, so Check must be the class of the handler for aType. A null
// handler stays null, which the summary functions accept.
template <class Check>
const Check* GetCheck(DetectType aType) {
    return static_cast<const Check*>(DelegateDetect::Instance()->GetHandlerByType(aType));
}

CLabelUI& GetHeaderItem(CHorizontalLayoutUI& aHeader, HeaderItem aItem) {
    return *static_cast<CLabelUI*>(aHeader.GetItemAt(aItem));
}

// Inserting at 0 twice, the separator first, leaves the header at index 0 and the separator at 1.
// An older section moves down by two.
CHorizontalLayoutUI* InsertSection(IContainerUI& aList, const char* aTitleKey, int aTitleWidth,
                                   int aCheckCount) {
    auto* separator = InsertControl<CContainerUI>(aList, 0, {{L"height", L"1"}, {L"inset", L"0,0,30,0"}});
    AppendControl<CLabelUI>(*separator)->SetBkColor(kSeparatorColor);

    auto* header =
        InsertControl<CHorizontalLayoutUI>(aList, 0, {{L"height", L"65"}, {L"inset", L"2,30,30,0"}});
    const auto append = [&](int aWidth, int aFont, SkinColor aColor, std::wstring aText) {
        auto* label = AppendControl<CLabelUI>(*header);
        label->SetFixedWidth(aWidth);
        label->SetFont(aFont);
        label->SetTextColor(aColor);
        label->SetText(std::move(aText));
    };
    append(aTitleWidth, 6, kTextColor, Text(aTitleKey));
    append(17, 1, kTextColor, Text("s.total"));
    append(15, 9, kPlannedCountColor, std::to_wstring(aCheckCount));
    append(300, 1, kTextColor, Text("s.item"));
    for (const HeaderItem item : {HEADER_TOTAL, HEADER_COUNT, HEADER_TAIL})
        GetHeaderItem(*header, item).SetAttribute(L"textpadding", L"0,2,0,0");
    return header;
}

} // namespace

void DelegateMain::OnStartDetect() {
    DelegateDetect::Instance()->StartDetect();
    ClearDetectItems();
    ShowStatePage(PAGE_RUNNING, Text("s.detect.sys.running"));
}

void DelegateMain::AddDetectItem(IDetectHandler* aHandler) {
    if (aHandler->GetType() == DETECT_CPU)
        CreateSystemHeader();
    else if (aHandler->GetType() == DETECT_IP_SITE)
        CreateNetHeader();
    // Items are held by pointer, so their addresses stay the same when the vector grows; PlaceRow
    // reads such addresses from the rows' tags.
    m_vecDetectItems.push_back(std::make_unique<CDetectItemUI>());
    m_vecDetectItems.back()->CreateItemRow(aHandler, *m_pLayoutDisplayRet, kFirstRowOffset);

    const DelegateDetect* driver = DelegateDetect::Instance();
    SetCaptions(
        FormatText("s.fmt.detect.runing.rate", driver->GetCurrentIndex() + 1, driver->GetHandlerCount()));
}

void DelegateMain::FinishDetectItem(IDetectHandler* aHandler, bool aCancelled) {
    const int type = aHandler->GetType();
    const auto item = std::find_if(m_vecDetectItems.begin(), m_vecDetectItems.end(),
                                   [&](const auto& aItem) { return aItem->GetType() == type; });
    if (item != m_vecDetectItems.end()) {
        (*item)->UpdateResult(aHandler);
        // Has to follow UpdateResult, because it compares the item's new state with those of the
        // rows below.
        PlaceRow(**item);
    }

    // A cancel wins over the type, so a run stopped in its last check gets the cancel summary.
    // Both counters are updated; a section that has not begun has no header and is passed over.
    if (aCancelled) {
        UpdateSectionCounter(true);
        UpdateSectionCounter(false);
        ShowCancelSummary();
    } else if (type == DETECT_PROCESS) {
        UpdateSectionCounter(true);
    } else if (type == DETECT_SERVER_NET) {
        UpdateSectionCounter(false);
        ShowDetectSummary();
    }
}

void DelegateMain::ClearDetectItems() {
    m_vecDetectItems.clear();
    // The header pointers refer to controls in the list, so they are reset together with it.
    m_pSystemHeader = nullptr;
    m_pNetHeader = nullptr;
    m_pLayoutDisplayRet->RemoveAll();
}

void DelegateMain::CreateSystemHeader() {
    m_pSystemHeader = InsertSection(*m_pLayoutDisplayRet, "s.detect.system", 150, kSystemCheckCount);
}

void DelegateMain::CreateNetHeader() {
    m_pNetHeader = InsertSection(*m_pLayoutDisplayRet, "s.detect.net", 132, kNetCheckCount);
}

// A running check's row is the first of the top section. Finished, it sinks below the rows that are as bad as
// it or worse; the next section's header, which has no tag, stops it.
void DelegateMain::PlaceRow(const CDetectItemUI& aItem) {
    // With rows in states 3, 2 and 1 below it, a row of state 2 passes the 3 and the 2 and stops
    // before the 1, so target grows by two. Equal states thus keep the order in which they
    // finished.
    int target = m_pLayoutDisplayRet->GetItemIndex(aItem.GetRow());
    while (const CControlUI* below = m_pLayoutDisplayRet->GetItemAt(target + 1)) {
        const auto* other = reinterpret_cast<const CDetectItemUI*>(below->GetTag());
        if (!other || other->GetState() < aItem.GetState())
            break;
        ++target;
    }
    m_pLayoutDisplayRet->SetItemIndex(aItem.GetRow(), target);
}

// ITEM_STATE_PROBLEM is not a failure: a run with problems only still ends on PAGE_PASSED.
int DelegateMain::CountFailures(bool aSystem) const {
    return static_cast<int>(
        std::count_if(m_vecDetectItems.begin(), m_vecDetectItems.end(), [&](const auto& aItem) {
            return IsSystemCheck(aItem->GetType()) == aSystem && aItem->GetState() == ITEM_STATE_NOT_PASS;
        }));
}

// Turns the planned count into a result: with 9 rows and no failure the header shows 9, with 2
// failures it shows 2 and the other tail text. After a cancel the rows are those begun, not those
// planned.
void DelegateMain::UpdateSectionCounter(bool aSystem) {
    CHorizontalLayoutUI* header = aSystem ? m_pSystemHeader : m_pNetHeader;
    if (!header)
        return;
    const int failures = CountFailures(aSystem);
    const auto rows = std::count_if(m_vecDetectItems.begin(), m_vecDetectItems.end(), [&](const auto& aItem) {
        return IsSystemCheck(aItem->GetType()) == aSystem;
    });
    GetHeaderItem(*header, HEADER_TOTAL).SetVisible(false);
    GetHeaderItem(*header, HEADER_COUNT).SetText(std::to_wstring(failures > 0 ? failures : rows));
    GetHeaderItem(*header, HEADER_COUNT).SetTextColor(kTextColor);
    GetHeaderItem(*header, HEADER_TAIL)
        .SetText(Text(failures > 0 ? "s.detect.pass.tal2" : "s.detect.pass.tail1"));
}

void DelegateMain::ShowDetectSummary() {
    const int systemFailures = CountFailures(true);
    const int netFailures = CountFailures(false);
    if (const int failures = systemFailures + netFailures)
        ShowStatePage(PAGE_FAILED, FormatText("s.fmt.detect.err", failures));
    else
        ShowStatePage(PAGE_PASSED, Text("s.detect.ok"));
    const std::wstring network = SummarizeNetwork(netFailures > 0, GetCheck<CIPSiteHandler>(DETECT_IP_SITE),
                                                  GetCheck<CServerNetHandler>(DETECT_SERVER_NET));
    const std::wstring system = SummarizeSystem(systemFailures > 0, GetCheck<CCpuInfoHandler>(DETECT_CPU),
                                                GetCheck<CMemoryInfoHandler>(DETECT_MEMORY));
    SetCaptions({}, network, system);
    LOG_TRACE(LOG_INFO,
              "run finished, system failures = " << systemFailures << ", network failures = " << netFailures);
}

void DelegateMain::ShowCancelSummary() {
    const int begun = static_cast<int>(m_vecDetectItems.size());
    ShowStatePage(PAGE_CANCELLED, Text("s.detect.canceled"));
    SetCaptions(FormatText("s.fmt.detected.finished", begun));
    LOG_TRACE(LOG_INFO, "run cancelled, checks = " << begun);
}

// The picture, the animation and the button go with the page.
void DelegateMain::ShowStatePage(StatePage aPage, const std::wstring& aText) {
    // The pages are children of m_pLayoutState in the order of StatePage, and the layout needs
    // PAGE_COUNT of them, since each is dereferenced here.
    for (int page = 0; page < PAGE_COUNT; ++page)
        m_pLayoutState->GetItemAt(page)->SetVisible(page == aPage);
    m_pLayoutState->GetItemAt(aPage)->SetText(aText);

    const bool running = aPage == PAGE_RUNNING;
    m_pStateIcon->SetAttribute(L"bkimage", aPage == PAGE_FAILED ? kFailurePicture : kNormalPicture);
    m_pStateGif->SetVisible(running);
    m_pControlDetect->SetText(Text(running ? "s.cancel.detect" : "s.detect.again"));
    m_pControlDetect->SetTag(running ? TAG_RUNNING : TAG_IDLE);
}

void DelegateMain::SetCaptions(const std::wstring& aState, const std::wstring& aNetwork,
                               const std::wstring& aSystem) {
    ShowText(*m_pLabelCaptionState, aState);
    // The title goes with the network line; a system line alone does not bring it up.
    m_pLabelCaptionResultTitle->SetVisible(!aNetwork.empty());
    ShowText(*m_pLabelCaptionResultLine1, aNetwork);
    ShowText(*m_pLabelCaptionResultLine2, aSystem);
}
