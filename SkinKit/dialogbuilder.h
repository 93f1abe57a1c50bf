#pragma once

#include "SkinKit/container.h"

class TiXmlElement;

// Supplies the controls of a layout that the kit does not know.
class IDialogBuilderCallback {
public:
    // A new control for the element's name, or null.
    virtual CControlUI* CreateControl(std::wstring_view aElement) = 0;

protected:
    ~IDialogBuilderCallback() = default;
};

// Builds controls from a layout file of the skin:
//
//     <Window size="400,300" minsize="200,100" caption="0,0,0,40">
//         <Font id="0" face="Tahoma" size="13" bold="false"/>
//         <VerticalLayout>
//             <Label name="greeting" text="Hello"/>
//         </VerticalLayout>
//     </Window>
//
// The elements are Control, Label, Button, Animation, Container, HorizontalLayout, VerticalLayout and List.
// The window holds one of the last four.
class CDialogBuilder {
public:
    // A new tree for the caller, or null when the file is missing or is no such layout. The window's own
    // attributes and its fonts go to the manager, if there is one.
    CContainerUI* Create(const std::wstring& aFile, IDialogBuilderCallback* aCallback = nullptr,
                         CPaintManagerUI* aManager = nullptr);

private:
    std::unique_ptr<CControlUI> Build(const TiXmlElement& aElement) const;

    IDialogBuilderCallback* m_callback = nullptr;
};
