#pragma once

#include <functional>
#include <map>
#include <string>

// Hands out a product's localised texts and its data items, which a skin archive holds as
//
//     <product>/text/<language>.xml    <Texts><Text key="s.name" value="..."/>...</Texts>, in UTF-8
//     <product>/data/<name>            any bytes
//
// Used on the main thread only. Until a skin has been loaded there are no texts and no data items.
class DllResourceMgr {
public:
    static DllResourceMgr* instance();

    // Loads from "skin.zip" in the folder of the running program. Answers false when the archive is
    // missing or damaged anywhere, or has no text table for the language.
    bool LoadSkin(const char* aProduct, const char* aLanguage);

    // The same from any archive. Its data items are available even when it has no text table.
    bool LoadSkinFrom(const std::wstring& aArchivePath, const char* aProduct, const char* aLanguage);

    // The text of a key, or null when there is none. It stays valid until the next load.
    const wchar_t* LoadStringW(const char* aKey) const;

    // Sets aSize to the size of a data item in bytes, or to 0 when there is none. With a buffer, aSize
    // must hold the buffer's size on entry, and the item is copied, without a terminator, if it fits.
    // Answers false when the item is missing or does not fit.
    bool LoadData(const char* aName, char* aBuffer, int& aSize) const;

private:
    DllResourceMgr() = default;

    bool ReadTexts(const std::string& aXml);

    std::map<std::string, std::string, std::less<>> m_data;
    std::map<std::string, std::wstring, std::less<>> m_texts;
};
