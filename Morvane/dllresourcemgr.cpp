#include "Morvane/dllresourcemgr.h"

#include "SkinKit/skinfiles.h"
#include "Tesmor/text.h"

#include <tinyxml.h>

#include <utility>

DllResourceMgr* DllResourceMgr::instance() {
    static DllResourceMgr s_manager;
    return &s_manager;
}

bool DllResourceMgr::LoadSkin(const char* aProduct, const char* aLanguage) {
    return LoadSkinFrom(GetModuleFolder(nullptr) + L"skin.zip", aProduct, aLanguage);
}

bool DllResourceMgr::LoadSkinFrom(const std::wstring& aArchivePath, const char* aProduct,
                                  const char* aLanguage) {
    m_texts.clear();
    m_data.clear();
    // All of it is unpacked, so that damage anywhere shows now and not in the middle of the user's work.
    auto entries = ReadZipEntries(aArchivePath);
    if (!entries)
        return false;

    const std::string dataFolder = std::string(aProduct) + "/data/";
    for (auto& [path, content] : *entries) {
        if (StartsWith(path, dataFolder))
            m_data[path.substr(dataFolder.size())] = std::move(content);
    }
    return ReadTexts((*entries)[std::string(aProduct) + "/text/" + aLanguage + ".xml"]);
}

const wchar_t* DllResourceMgr::LoadStringW(const char* aKey) const {
    const auto text = aKey ? m_texts.find(aKey) : m_texts.end();
    return text == m_texts.end() ? nullptr : text->second.c_str();
}

bool DllResourceMgr::LoadData(const char* aName, char* aBuffer, int& aSize) const {
    const auto item = aName ? m_data.find(aName) : m_data.end();
    if (item == m_data.end()) {
        aSize = 0;
        return false;
    }
    const int room = std::exchange(aSize, static_cast<int>(item->second.size()));
    if (!aBuffer)
        return true;
    if (room < aSize)
        return false;
    item->second.copy(aBuffer, aSize);
    return true;
}

bool DllResourceMgr::ReadTexts(const std::string& aXml) {
    TiXmlDocument document;
    document.Parse(aXml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* table = document.FirstChildElement("Texts");
    if (document.Error() || !table)
        return false;
    for (auto* text = table->FirstChildElement("Text"); text; text = text->NextSiblingElement("Text")) {
        const char* key = text->Attribute("key");
        const char* value = text->Attribute("value");
        if (key && value)
            m_texts[key] = Utf8ToWide(value);
    }
    return true;
}
