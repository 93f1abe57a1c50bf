#include "SkinKit/dialogbuilder.h"

#include "SkinKit/animation.h"
#include "SkinKit/label.h"
#include "SkinKit/list.h"
#include "SkinKit/paintmanager.h"
#include "Tesmor/text.h"

#include <tinyxml.h>

namespace {

template <class Control>
CControlUI* New() {
    return new Control;
}

constexpr struct {
    std::string_view element;
    CControlUI* (*create)();
} kControls[] = {
    {"Control", New<CControlUI>},
    {"Label", New<CLabelUI>},
    {"Button", New<CButtonUI>},
    {"Animation", New<CAnimationUI>},
    {"Container", New<CContainerUI>},
    {"HorizontalLayout", New<CHorizontalLayoutUI>},
    {"VerticalLayout", New<CVerticalLayoutUI>},
    {"List", New<CListUI>},
};

std::wstring ReadAttribute(const TiXmlElement& aElement, const char* aName) {
    const char* value = aElement.Attribute(aName);
    return Utf8ToWide(value ? value : "");
}

void Configure(CPaintManagerUI& aManager, const TiXmlElement& aWindow) {
    aManager.SetInitSize(ParseSize(ReadAttribute(aWindow, "size")));
    aManager.SetMinSize(ParseSize(ReadAttribute(aWindow, "minsize")));
    aManager.SetCaptionRect(ParseRect(ReadAttribute(aWindow, "caption")));
    for (auto* font = aWindow.FirstChildElement("Font"); font; font = font->NextSiblingElement("Font")) {
        aManager.AddFont(ParseInt(ReadAttribute(*font, "id")), ReadAttribute(*font, "face"),
                         ParseInt(ReadAttribute(*font, "size")), ReadAttribute(*font, "bold") == L"true");
    }
}

} // namespace

CContainerUI* CDialogBuilder::Create(const std::wstring& aFile, IDialogBuilderCallback* aCallback,
                                     CPaintManagerUI* aManager) {
    m_callback = aCallback;
    TiXmlDocument document;
    document.Parse(CPaintManagerUI::ReadResource(aFile).value_or("").c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* window = document.FirstChildElement("Window");
    if (document.Error() || !window)
        return nullptr;

    const TiXmlElement* content = window->FirstChildElement();
    while (content && content->ValueStr() == "Font")
        content = content->NextSiblingElement();
    auto root = content ? Build(*content) : nullptr;
    if (!AsContainer(root.get()))
        return nullptr;
    if (aManager)
        Configure(*aManager, *window);
    return AsContainer(root.release());
}

std::unique_ptr<CControlUI> CDialogBuilder::Build(const TiXmlElement& aElement) const {
    std::unique_ptr<CControlUI> control;
    for (const auto& kind : kControls) {
        if (kind.element == aElement.ValueStr())
            control.reset(kind.create());
    }
    if (!control && m_callback)
        control.reset(m_callback->CreateControl(Utf8ToWide(aElement.ValueStr())));
    if (!control)
        return nullptr;

    for (auto* attribute = aElement.FirstAttribute(); attribute; attribute = attribute->Next())
        control->SetAttribute(Utf8ToWide(attribute->Name()), Utf8ToWide(attribute->Value()));
    CContainerUI* container = AsContainer(control.get());
    for (auto* child = aElement.FirstChildElement(); child; child = child->NextSiblingElement()) {
        auto item = Build(*child);
        if (!item || !container)
            return nullptr;
        container->Add(item.release());
    }
    return control;
}
