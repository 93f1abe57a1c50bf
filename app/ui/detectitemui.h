#pragma once

#include "SkinKit/container.h"
#include "SkinKit/label.h"
#include "app/ui/verdict.h"

#include <vector>

// The result row of one check: its state and its controls, which belong to the list that shows them.
class CDetectItemUI {
public:
    // Builds the row, in the running state, at that index of the list. Its tag is this record's address.
    void CreateItemRow(const IDetectHandler* aHandler, IContainerUI& aList, int aIndex);

    // Shows the verdict on the finished check.
    void UpdateResult(const IDetectHandler* aHandler);

    CControlUI* GetRow() const { return m_pRow; }
    DetectItemState GetState() const { return m_nState; }
    int GetType() const { return m_nType; }

private:
    void SetState(DetectItemState aState);
    void ShowServers(const std::vector<std::wstring>& aServers);

    CHorizontalLayoutUI* m_pRow = nullptr;
    CLabelUI* m_pIcon = nullptr;
    CLabelUI* m_pStatus = nullptr;
    CVerticalLayoutUI* m_pDetail = nullptr;
    DetectItemState m_nState = ITEM_STATE_RUNNING;
    int m_nType = DETECT_CPU;
};

// A callback for FindControl that appends every label to a std::vector<CLabelUI*>.
CControlUI* CollectLabels(CControlUI* aControl, void* aList);
