#pragma once

#include "Ravlin/ravlin.h"
#include "tests/support/ravlin.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace test {

// Writes down what an HTTP object tells its sink, as in "connect 0, receive, disconnect 20001".
class CHttpRecorder : public IHttpClientSink {
public:
    CHttpRecorder() { StartRavlin(); }

    // Waits until there are as many events as in aEvents, and requires them to be those.
    void Expect(const std::string& aEvents) {
        CHECK(PumpUntil([&] { return events.size() >= aEvents.size() || Contains(events, "disconnect"); }));
        REQUIRE(events == aEvents);
    }

    void OnConnect(int aResult, ITransport*) override {
        Note("connect " + std::to_string(aResult), aResult == RV_OK ? onConnect : nullptr);
    }

    void OnReceive(CDataPackage& aData, ITransport*) override {
        bodies.push_back(aData.FlattenPackage());
        Note("receive", onReceive);
    }

    void OnSend(ITransport*) override { Note("send", nullptr); }
    void OnDisconnect(int aReason, ITransport*) override {
        Note("disconnect " + std::to_string(aReason), nullptr);
    }

    std::string events;
    std::vector<std::string> bodies;
    std::function<void()> onConnect;
    std::function<void()> onReceive;

private:
    void Note(const std::string& aEvent, std::function<void()> aReaction) {
        events += (events.empty() ? "" : ", ") + aEvent;
        if (aReaction)
            aReaction();
    }
};

inline int SendText(ITransport& aTransport, std::string_view aText) {
    CDataPackage package(aText);
    return aTransport.SendData(package);
}

inline int SetIntOption(ITransport& aTransport, DWORD aCode, int aValue) {
    return aTransport.SetOption(aCode, &aValue);
}

inline int GetIntOption(ITransport& aTransport, DWORD aCode) {
    int value = -1;
    CHECK(aTransport.GetOption(aCode, &value) == RV_OK);
    return value;
}

// A client from the factory with a recording sink. Once opened, it sends requestBody whenever it is
// connected.
class CHttpCall : public CHttpRecorder {
public:
    explicit CHttpCall(const std::string& aUrl, DWORD aFlags = 0) {
        CSmartPointerT<CHttpUrl> url;
        REQUIRE(CHttpManager::Instance()->Url(url.Receive(), aUrl) == RV_OK);
        REQUIRE(CHttpManager::Instance()->Client(client.Receive(), url.Get(), aFlags) == RV_OK);
        onConnect = [this] { CHECK(SendText(*client, requestBody) == RV_OK); };
    }

    void Open() { REQUIRE(client->AsyncOpen(this) == RV_OK); }

    int Status() const {
        int status = 0;
        client->GetResponseStatus(status);
        return status;
    }

    std::string Header(const std::string& aName) const {
        std::string value;
        client->GetResponseHeader(aName, value);
        return value;
    }

    CSmartPointerT<IHttpClient> client;
    std::string requestBody;
};

} // namespace test
