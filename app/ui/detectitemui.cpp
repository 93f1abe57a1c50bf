#include "app/ui/detectitemui.h"

#include "SkinKit/dialogbuilder.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"
#include "app/detect/netadapterhandler.h"
#include "app/ui/controls.h"
#include "app/ui/texts.h"

namespace {

// The lines under the verdict.
constexpr int kLineCount = 3;
constexpr wchar_t kServerBlock[] = L"net_result_layout";

// In the order of DetectItemState.
constexpr const wchar_t* kStateIcons[] = {
    L"file='state_icon.png' source='0,0,14,14'",
    L"file='state_icon.png' source='42,0,56,14'",
    L"file='state_icon.png' source='28,0,42,14'",
    L"file='state_icon.png' source='14,0,28,14'",
};

CLabelUI* AppendDarkLabel(IContainerUI& aParent, Attributes aAttributes) {
    auto* label = AppendControl<CLabelUI>(aParent, aAttributes);
    label->SetFont(1);
    label->SetTextColor(kTextColor);
    return label;
}

} // namespace

void CDetectItemUI::CreateItemRow(const IDetectHandler* aHandler, IContainerUI& aList, int aIndex) {
    m_pRow =
        InsertControl<CHorizontalLayoutUI>(aList, aIndex, {{L"height", L"61"}, {L"inset", L"2,18,30,0"}});
    m_pIcon = AppendControl<CLabelUI>(*m_pRow, {{L"width", L"14"}, {L"maxheight", L"14"}});
    SetState(ITEM_STATE_RUNNING);
    CLabelUI* title =
        AppendDarkLabel(*m_pRow, {{L"width", L"247"}, {L"maxheight", L"14"}, {L"textpadding", L"10,0,0,0"}});
    m_pStatus = AppendDarkLabel(*m_pRow, {{L"width", L"247"}, {L"maxheight", L"14"}});
    m_pStatus->SetText(Text("s.detect.running"));

    m_pDetail = AppendControl<CVerticalLayoutUI>(*m_pRow);
    m_pDetail->SetVisible(false);
    AppendDarkLabel(*m_pDetail, {{L"height", L"28"}, {L"valign", L"top"}});
    for (int line = 1; line <= kLineCount; ++line) {
        AppendControl<CLabelUI>(*m_pDetail, {{L"height", L"25"},
                                             {L"valign", L"top"},
                                             {L"font", L"7"},
                                             {L"textcolor", L"#FF999999"},
                                             {L"multiline", L"true"}});
    }
    if (!aHandler)
        return;

    m_nType = aHandler->GetType();
    title->SetText(GetCheckTitle(m_nType));
    if (m_nType == DETECT_SERVER_NET) {
        if (CControlUI* servers = CDialogBuilder().Create(L"netlayout.xml")) {
            servers->SetName(kServerBlock);
            m_pDetail->Add(servers);
        }
    }
    m_pRow->SetTag(reinterpret_cast<UINT_PTR>(this));
}

void CDetectItemUI::UpdateResult(const IDetectHandler* aHandler) {
    if (!aHandler)
        return;
    Verdict verdict = JudgeCheck(*aHandler);
    LOG_TRACE_THIS(LOG_INFO, "type = " << m_nType << ", state = " << static_cast<int>(verdict.state));
    if (m_nType == DETECT_NET_ADAPTER) {
        const auto& net = static_cast<const CNetAdapterHandler&>(*aHandler);
        if (!net.m_adapters.empty() && !net.m_bNetWorkConnected) {
            LOG_TRACE_THIS(LOG_INFO, "pNetAdapterHandler->m_adapters.size() = " << net.m_adapters.size());
            LOG_TRACE_THIS(LOG_INFO, "strAdapters = " << WideToUtf8(ListAdapters(net)));
        }
    }

    m_pStatus->SetVisible(false);
    m_pDetail->SetVisible(true);
    SetState(verdict.state);
    ShowText(*m_pDetail->GetItemAt(0), GetVerdictText(verdict));
    verdict.lines.resize(kLineCount);
    for (int line = 1; line <= kLineCount; ++line)
        ShowText(*m_pDetail->GetItemAt(line), verdict.lines[line - 1]);
    ShowServers(verdict.servers);
    m_pRow->SetFixedHeight(verdict.rowHeight);
    if (m_nType == DETECT_CPU)
        m_pRow->SetAttribute(L"inset", L"2,18,30,30");
}

void CDetectItemUI::SetState(DetectItemState aState) {
    m_nState = aState;
    m_pIcon->SetAttribute(L"bkimage", kStateIcons[aState]);
}

void CDetectItemUI::ShowServers(const std::vector<std::wstring>& aServers) {
    std::vector<CLabelUI*> labels;
    if (CControlUI* block = m_pDetail->FindSubControl(kServerBlock))
        block->FindControl(CollectLabels, &labels);
    for (size_t index = 0; index < std::min(labels.size(), aServers.size()); ++index)
        labels[index]->SetText(aServers[index]);
}

CControlUI* CollectLabels(CControlUI* aControl, void* aList) {
    if (void* label = aControl->GetInterface(L"Label"))
        static_cast<std::vector<CLabelUI*>*>(aList)->push_back(static_cast<CLabelUI*>(label));
    return nullptr;
}
