/*
 * Puts an HTTP server transport on top of a fake lower transport that takes a set number of bytes,
 * to test buffering, failures and options without a network. The fixture is the server's sink and
 * records its callbacks in events. Data goes from SendText through the server into the fake's sent
 * string. What finds no room waits in the server until MakeRoom calls OnSend, which stands for a
 * socket that has become writable.
 */
#include "Ravlin/http/httpsvr.h"
#include "tests/support/httprecorder.h"

using test::SendText;

namespace {

// Takes as many bytes as it has room for, so that the test decides when sending blocks.
class CNarrowTransport final : public CReferenceCountedT<ITransport, CReferenceControlT<CMutexWrapper>> {
public:
    int OpenWithSink(ITransportSink* aSink) override {
        sink = aSink;
        return RV_OK;
    }

    // Taken bytes leave the package, so what the caller still holds is the part to keep for later.
    // With room 2, "abcde" gives up "ab", leaves "cde" and answers RV_ERROR_PARTIAL_DATA. A set
    // failure takes nothing.
    int SendData(CDataPackage& aData) override {
        if (failure != RV_OK)
            return failure;
        const std::string taken = aData.FlattenPackage().substr(0, room);
        aData.AdvancePackageReadPtr(taken.size());
        sent += taken;
        room -= taken.size();
        return aData.GetPackageLength() == 0 ? RV_OK : RV_ERROR_PARTIAL_DATA;
    }

    // Replaces the room left over instead of adding to it. OnSend runs inside this call, so a test
    // can check events straight afterwards. It needs a sink, which Disconnect takes away.
    void MakeRoom(size_t aBytes) {
        room = aBytes;
        sink->OnSend(this);
    }

    ITransportSink* GetSink() override { return sink; }
    int SendDataByUDP(CDataPackage& aData, int, int) override { return SendData(aData); }
    int SetOption(DWORD, void*) override { return RV_ERROR_NOT_IMPLEMENTED; }
    int GetOption(DWORD, void*) override { return RV_ERROR_NOT_IMPLEMENTED; }
    int Disconnect(int) override { return OpenWithSink(nullptr); }

    ITransportSink* sink = nullptr;
    size_t room = 1000;
    int failure = RV_OK;
    std::string sent;
};

// A connection whose head is out, so that only the test's own bytes are counted.
struct SendFixture : test::CHttpRecorder {
    // The head must go out before sent is cleared, or it would show up in the tests' comparisons
    // and use up their room.
    SendFixture() {
        REQUIRE(server->OpenWithSink(this) == RV_OK);
        test::SetIntOption(*server, HTTP_OPT_MULTI_SEND, 1);
        REQUIRE(SendText(*server, "") == RV_OK);
        transport->sent.clear();
    }

    // Stands before server, whose initializer uses it.
    CSmartPointerT<CNarrowTransport> transport{new CNarrowTransport};
    CSmartPointerT<IHttpServer> server{new CHttpServer(*transport)};
};

} // namespace

TEST_CASE_FIXTURE(SendFixture, "sending blocks at the limit of pending bytes, and goes on below it") {
    // Of "abcde" two bytes go out and 3 wait. "fghi" is still accepted, because 3 is below 6, and
    // brings the waiting bytes to 7, so "!" is refused.
    test::SetIntOption(*server, TP_OPT_TRANSPORT_SNDBUF, 6);
    transport->room = 2;
    CHECK(SendText(*server, "abcde") == RV_OK);
    CHECK(SendText(*server, "fghi") == RV_OK);
    CHECK(SendText(*server, "!") == RV_ERROR_PARTIAL_DATA);

    // One byte goes out and 6 still wait. That is the limit itself, so sending stays blocked and
    // the sink hears nothing.
    transport->MakeRoom(1);
    CHECK(events == "");
    CHECK(SendText(*server, "!") == RV_ERROR_PARTIAL_DATA);
    // Now 3 bytes wait, and the sink that was refused is told once that it may send again.
    transport->MakeRoom(3);
    CHECK(events == "send");
    CHECK(SendText(*server, "jk") == RV_OK);
    transport->MakeRoom(100);
    CHECK(SendText(*server, "l") == RV_OK);
    // The refused "!" is missing, so a refusal keeps no part of the text. The last flush adds no
    // second "send", as nothing had been refused since the first.
    CHECK(transport->sent == "abcdefghijkl");
    CHECK(events == "send");
}

TEST_CASE_FIXTURE(SendFixture, "a transport's failure is the answer, and nothing is kept for later") {
    for (const int failure : {RV_ERROR_NOT_AVAILABLE, RV_ERROR_NETWORK_SOCKET_ERROR}) {
        transport->failure = failure;
        CHECK(SendText(*server, "lost") == failure);
    }
    transport->failure = RV_OK;
    // Would push out any text kept from the failed sends.
    transport->MakeRoom(100);
    CHECK(transport->sent == "");
}

TEST_CASE_FIXTURE(SendFixture, "options are answered here or passed down") {
    CHECK(test::GetIntOption(*server, TP_OPT_TRANSPORT_TYPE) == CONN_TYPE_HTTP);
    CHECK(test::GetIntOption(*server, TP_OPT_TRANSPORT_SNDBUF) == 1024 * 1024);
    CHECK(test::GetIntOption(*server, HTTP_OPT_MAX_CONTENT) == 2 * 1024 * 1024);
    // A refused value must leave the old one in force, as the next line checks.
    CHECK(test::SetIntOption(*server, HTTP_OPT_MAX_CONTENT, -1) == RV_ERROR_INVALID_ARG);
    CHECK(test::GetIntOption(*server, HTTP_OPT_MAX_CONTENT) == 2 * 1024 * 1024);
    CHECK(server->GetOption(HTTP_OPT_MULTI_SEND, nullptr) == RV_ERROR_INVALID_ARG);
    // The answer is the fake transport's own, which shows that the option was passed down. After
    // Disconnect there is no transport to ask, and the error changes.
    CHECK(test::SetIntOption(*server, TP_OPT_TRANSPORT_NODELAY, 1) == RV_ERROR_NOT_IMPLEMENTED);
    server->Disconnect(RV_ERROR_FAILURE);
    CHECK(test::SetIntOption(*server, TP_OPT_TRANSPORT_NODELAY, 1) == RV_ERROR_NULL_POINTER);
}
