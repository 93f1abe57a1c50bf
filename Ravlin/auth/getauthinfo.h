#pragma once

#include "Ravlin/transport/observer.h"

#include <string>

enum AuthInfoCode {
    AUTH_INFO_ENTERED = 1,
    AUTH_INFO_CANCELLED = 2,
    AUTH_INFO_INTERRUPTED = 3,
    AUTH_INFO_ERROR = 4,
    AUTH_INFO_QUEUED = 5,
};

// What a queued observer is told, with a pointer to an AuthInfoResult that is valid during the call.
constexpr char kAuthInfoTopic[] = "AuthInfoGetter";

struct AuthInfoResult {
    int result = AUTH_INFO_ERROR;
    std::string user;
    std::string password;
};

// Asks the user for a name and a password, one prompt at a time. Any thread of the thread manager may call
// it.
class IGetAuthInfo {
public:
    // aText is "host:port", a line feed and the realm. Runs a modal message loop and answers an AuthInfoCode.
    //
    // While another prompt is open it answers AUTH_INFO_QUEUED at once. The observer then shares that
    // prompt's answer if it asked about the same host and port, and otherwise gets the answer of a prompt of
    // its own. An interruption or an error reaches all who wait. An observer that waits on another thread
    // than the prompt's is dropped without a notification.
    virtual int GetAuthInfo(const std::string& aText, int aOneLine, std::string& aUser,
                            std::string& aPassword, IObserver* aObserver) = 0;

    // Withdraws the observer, and interrupts the open prompt, whoever opened it.
    virtual void CancelAuthInfo(IObserver* aObserver) = 0;

    virtual ~IGetAuthInfo() = default;
};
