#pragma once

#include "SkinKit/container.h"

#include <initializer_list>
#include <utility>

// For the controls that are built in code and not from a layout.

constexpr SkinColor kTextColor = 0xFF4C4C4C;

using Attributes = std::initializer_list<std::pair<const wchar_t*, const wchar_t*>>;

// Inserts a new control with the attributes into aParent, which owns it.
template <class Control>
Control* InsertControl(IContainerUI& aParent, int aIndex, Attributes aAttributes = {}) {
    auto* control = new Control;
    for (const auto& [name, value] : aAttributes)
        control->SetAttribute(name, value);
    aParent.AddAt(control, aIndex);
    return control;
}

template <class Control>
Control* AppendControl(IContainerUI& aParent, Attributes aAttributes = {}) {
    return InsertControl<Control>(aParent, aParent.GetCount(), aAttributes);
}

// Shows the control with the text, or hides it when there is none.
inline void ShowText(CControlUI& aControl, const std::wstring& aText) {
    aControl.SetText(aText);
    aControl.SetVisible(!aText.empty());
}
