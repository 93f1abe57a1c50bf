#pragma once

#include "SkinKit/skinkit.h"

constexpr wchar_t kSkinArchive[] = L"skin.zip";

// Loads the texts of the language and points the window kit at the skin, both from the program's folder.
// False when the archive is missing or damaged.
bool LoadSkinResources(HINSTANCE aInstance, const char* aLanguage);

// What the program's two windows share: the place of their skin, and a shadow.
class CSkinWindow : public WindowImplBase {
protected:
    std::wstring GetSkinFolder() const override { return L"skin\\"; }
    SkinResourceType GetResourceType() const override { return SKIN_RESOURCE_ZIP; }
    std::wstring GetZipFileName() const override { return kSkinArchive; }

    void CreateShadow();

    // Null for a name that is not in the layout.
    CControlUI* Find(std::wstring_view aName) { return GetPaintManager().FindControl(aName); }

private:
    CWndShadow m_shadow;
};
