#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

class CControlUI;

constexpr std::wstring_view kClickNotification = L"click";

// Something that the user did to a control.
struct Notification {
    std::wstring_view type;
    CControlUI* sender = nullptr;
};

class INotifyUI {
public:
    // May destroy the sender.
    virtual void Notify(const Notification& aNotification) = 0;

protected:
    ~INotifyUI() = default;
};

// A window's notification map: one handler for each type.
class CNotifyPump {
public:
    using Handler = std::function<void(const Notification&)>;

    void MapNotification(std::wstring_view aType, Handler aHandler) {
        m_handlers[std::wstring(aType)] = std::move(aHandler);
    }

    void NotifyPump(const Notification& aNotification) const {
        if (const auto entry = m_handlers.find(aNotification.type); entry != m_handlers.end())
            entry->second(aNotification);
    }

private:
    std::map<std::wstring, Handler, std::less<>> m_handlers;
};
