#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/text.h"
#include "Tesmor/util.h"

namespace {

struct Entity {
    char character;
    std::string_view text;
};

constexpr Entity kEntities[] = {
    {'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'"', "&quot;"}};

template <class Predicate>
const Entity* FindEntity(Predicate aMatches) {
    const Entity* entity = std::find_if(std::begin(kEntities), std::end(kEntities), aMatches);
    return entity != std::end(kEntities) ? entity : nullptr;
}

} // namespace

int CUtilAPI::XMLSCEncode(const CStringWrapper& aText, CStringWrapper& aEscaped) {
    std::string escaped;
    for (const char c : aText) {
        const Entity* entity = FindEntity([c](const Entity& aEntity) { return aEntity.character == c; });
        escaped += entity ? entity->text : std::string_view(&c, 1);
    }
    if (escaped.size() == aText.size())
        aEscaped.clear();
    aEscaped += escaped;
    return RV_OK;
}

int CUtilAPI::XMLSCDecode(const CStringWrapper& aEscaped, CStringWrapper& aText) {
    std::string text;
    std::string_view rest = aEscaped;
    while (!rest.empty()) {
        const Entity* entity =
            FindEntity([rest](const Entity& aEntity) { return StartsWith(rest, aEntity.text); });
        if (!entity && rest[0] == '&')
            break;
        text += entity ? entity->character : rest[0];
        rest.remove_prefix(entity ? entity->text.size() : 1);
    }
    aText = std::move(text);
    if (!rest.empty()) {
        LOG_ASSERT_FAILED("FALSE");
        return RV_ERROR_INVALID_STATE;
    }
    return RV_OK;
}

int CUtilAPI::XMLGetElement(const CStringWrapper& aXml, unsigned long& aPosition, const CStringWrapper& aName,
                            CStringWrapper& aElement) {
    const size_t start = aXml.find('<' + aName, aPosition);
    size_t last = aXml.find('>', start);
    if (last == std::string::npos)
        return RV_ERROR_FAILURE;

    if (aXml[last - 1] != '/') {
        const std::string closingTag = "</" + aName + '>';
        const size_t closing = aXml.find(closingTag, start);
        if (closing == std::string::npos)
            return RV_ERROR_FAILURE;
        last = closing + closingTag.size() - 1;
    }
    aElement = aXml.substr(start, last + 1 - start);
    aPosition = last + 1;
    return RV_OK;
}

int CUtilAPI::XMLGetAttribute(const CStringWrapper& aElement, const CStringWrapper& aName,
                              CStringWrapper& aValue) {
    const size_t opening = aElement.find_first_of("\"'", aElement.find(aName));
    if (opening == std::string::npos)
        return RV_ERROR_NOT_FOUND;
    const size_t closing = aElement.find(aElement[opening], opening + 1);
    if (closing == std::string::npos)
        return RV_ERROR_NOT_FOUND;
    aValue = aElement.substr(opening + 1, closing - opening - 1);
    return RV_OK;
}
