#include "Ravlin/core/acereactorthread.h"
#include "Ravlin/core/acereactorwin32message.h"
#include "Ravlin/core/timerwrapper.h"
#include "tests/support/importhook.h"
#include "tests/support/ravlin.h"

#include <atomic>
#include <functional>

namespace {

constexpr int kReadSize = 1000;

SOCKET Connect(SOCKET aSocket) {
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    int size = sizeof(address);
    bind(listener, generic, size);
    listen(listener, 1);
    getsockname(listener, generic, &size);
    connect(aSocket, generic, size);
    const SOCKET peer = accept(listener, nullptr, nullptr);
    closesocket(listener);
    return peer;
}

// One end of a connection, with the other end in the test's hands. The counters are the network thread's
// until Settle or Await has returned.
struct Connection : IEventHandler {
    ~Connection() override {
        SendCall(thread, [&] { reactor.RemoveHandler(this); });
        closesocket(handle);
        closesocket(peer);
    }

    int GetHandle() const override { return static_cast<int>(handle); }

    int OnInput(int) override {
        ++inputs;
        return onInput();
    }

    int OnOutput(int) override {
        ++outputs;
        return kHandled;
    }

    int OnClose(int, int aMask) override {
        closedWith.push_back(aMask);
        return kHandled;
    }

    int Read() {
        char buffer[kReadSize];
        const int count = recv(handle, buffer, sizeof(buffer), 0);
        if (count <= 0)
            return kBlocked;
        received.append(buffer, count);
        return kHandled;
    }

    int Register(int aMask) {
        return test::RunOn(thread, [&] { return reactor.RegisterHandler(this, aMask); });
    }

    int Remove(int aMask) {
        return test::RunOn(thread, [&] { return reactor.RemoveHandler(this, aMask); });
    }

    // Returns when the data can be read at this end.
    bool PeerSends(const std::string& aData) {
        send(peer, aData.data(), static_cast<int>(aData.size()), 0);
        return test::WaitUntil([&] {
            u_long unread = 0;
            ioctlsocket(handle, FIONREAD, &unread);
            return unread == aData.size();
        });
    }

    void ClosePeer() { closesocket(std::exchange(peer, INVALID_SOCKET)); }

    bool Await(const std::function<bool()>& aCondition) {
        return test::WaitUntil([&] { return test::RunOn(thread, aCondition); });
    }

    // Returns when the window messages posted so far have been handled. The first call may still be taken by
    // an earlier notification.
    void Settle() {
        test::RunOn(thread, [] {});
        test::RunOn(thread, [] {});
    }

    // Queues what Winsock would, at a moment of the test's choosing.
    void PostEvent(long aEvent, int aError = 0) {
        HWND window = nullptr;
        do
            window = FindWindowExA(HWND_MESSAGE, window, "Win32SocketCallbackEvent", nullptr);
        while (window && GetWindowThreadProcessId(window, nullptr) != thread->GetId());
        PostMessageA(window, WM_USER + 31, handle, WSAMAKESELECTREPLY(aEvent, aError));
    }

    CThreadWrapper* const thread = test::StartRavlin().GetDefaultNetworkThread();
    IACEReactor& reactor = *thread->GetReactor();
    SOCKET handle = socket(AF_INET, SOCK_STREAM, 0);
    SOCKET peer = Connect(handle);

    std::function<int()> onInput = [this] { return Read(); };
    std::string received;
    int inputs = 0;
    int outputs = 0;
    std::vector<int> closedWith;
};

// What Windows answers once 10000 messages wait for a thread. Wine has no such limit.
BOOL WINAPI RefuseToPost(HWND, UINT, WPARAM, LPARAM) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
}

} // namespace

TEST_CASE_FIXTURE(Connection, "a socket reports that it is writable, all its data, and its close") {
    REQUIRE(Register(READ_MASK | WRITE_MASK) == RV_OK);
    CHECK(Await([&] { return outputs == 1; }));

    const std::string data = test::RandomBytes(30 * kReadSize);
    send(peer, data.data(), static_cast<int>(data.size()), 0);
    ClosePeer();
    REQUIRE(Await([&] { return !closedWith.empty(); }));
    CHECK(received == data);
    CHECK(closedWith == std::vector<int>{READ_MASK | WRITE_MASK});
    CHECK(Remove(ALL_EVENTS_MASK) == RV_ERROR_NOT_FOUND);
    CHECK(test::Contains(test::ReadLog(), "rvError=20012"));
}

TEST_CASE_FIXTURE(Connection, "a blocked handler stays, and a failing one is removed and told") {
    onInput = [&] {
        Read();
        return received == "block" ? kBlocked : kFailed;
    };
    REQUIRE(Register(READ_MASK) == RV_OK);
    send(peer, "block", 5, 0);
    REQUIRE(Await([&] { return received == "block"; }));
    CHECK(closedWith.empty());

    send(peer, "fail", 4, 0);
    REQUIRE(Await([&] { return !closedWith.empty(); }));
    const int inputsAtClose = inputs;
    CHECK(PeerSends("more"));
    Settle();
    CHECK(inputs == inputsAtClose);
    CHECK(closedWith == std::vector<int>{READ_MASK});
}

TEST_CASE_FIXTURE(Connection, "a handler that has removed itself is not called again") {
    for (const int result : {kHandled, kFailed}) {
        onInput = [&] {
            reactor.RemoveHandler(this);
            return result;
        };
        inputs = 0;
        REQUIRE(Register(READ_MASK | CONNECT_MASK) == RV_OK);
        Settle();
        const int outputsBefore = outputs;
        reactor.NotifyHandler(this, READ_MASK | CONNECT_MASK);
        REQUIRE(Await([&] { return inputs == 1; }));
        CHECK(outputs == outputsBefore);
        CHECK(closedWith.empty());
    }
}

TEST_CASE_FIXTURE(Connection, "only the registered events are delivered, and removal is silent") {
    CHECK(Register(SHOULD_CALL) == RV_ERROR_INVALID_ARG);
    CHECK(Remove(READ_MASK) == RV_ERROR_NOT_FOUND);
    CHECK(Register(READ_MASK) == RV_OK);
    CHECK(Register(READ_MASK) == RV_OK);
    CHECK(test::WaitUntil([] { return test::Contains(test::ReadLog(), "inMask=8 m_Mask=4"); }));
    CHECK(Remove(WRITE_MASK) == RV_OK);
    CHECK(test::Contains(test::ReadLog(), "mask is equal. inMask=8"));
    CHECK(outputs == 0);

    CHECK(Register(READ_MASK | WRITE_MASK) == RV_ERROR_FOUND);
    CHECK(Remove(READ_MASK) == RV_ERROR_FOUND);
    PostEvent(FD_READ);
    PostEvent(FD_WRITE);
    REQUIRE(Await([&] { return outputs > 0; }));
    CHECK(inputs == 0);

    CHECK(Remove(SHOULD_CALL) == RV_ERROR_INVALID_ARG);
    CHECK(Remove(ALL_EVENTS_MASK | SHOULD_CALL) == RV_OK);
    CHECK(closedWith.empty());
}

TEST_CASE_FIXTURE(Connection, "the main thread takes no sockets, and no thread takes what is not a socket") {
    CHECK(test::StartRavlin().GetMainThread()->GetReactor()->RegisterHandler(this, READ_MASK) ==
          RV_ERROR_UNEXPECTED);
    CHECK(test::RunOn(thread, [&] { return reactor.RegisterHandler(nullptr, READ_MASK); }) ==
          RV_ERROR_INVALID_ARG);
    closesocket(std::exchange(handle, INVALID_SOCKET));
    CHECK(Register(READ_MASK) == RV_ERROR_INVALID_ARG);
}

// Windows can report the close while any amount of data is unread. Wine never does, so the event is made
// here.
TEST_CASE_FIXTURE(Connection, "a close is delivered after the unread data") {
    const std::string data = test::RandomBytes(10 * kReadSize);
    size_t expected = data.size();
    int error = 0;
    SUBCASE("all of it") {}
    SUBCASE("until the handler takes no more") {
        expected = 3 * kReadSize;
        onInput = [&] { return received.size() < expected ? Read() : kHandled; };
    }
    SUBCASE("until the handler fails") {
        expected = 3 * kReadSize;
        onInput = [&] { return received.size() < expected ? Read() : kFailed; };
    }
    SUBCASE("but none after an error") {
        expected = 0;
        error = WSAECONNRESET;
    }

    REQUIRE(Register(READ_MASK) == RV_OK);
    REQUIRE(test::RunOn(thread, [&] {
        PostEvent(FD_CLOSE, error);
        return PeerSends(data);
    }));
    REQUIRE(Await([&] { return !closedWith.empty(); }));
    CHECK(received.size() == expected);
    CHECK(received == data.substr(0, received.size()));
    CHECK(closedWith.size() == 1);
}

TEST_CASE_FIXTURE(Connection,
                  "a closed socket's queued event does not reach the next socket with its handle") {
    const SOCKET oldHandle = handle;
    std::atomic<bool> reopened{false};
    const auto reopen = [&] {
        reactor.RemoveHandler(this);
        closesocket(handle);
        std::vector<SOCKET> others;
        while ((handle = socket(AF_INET, SOCK_STREAM, 0)) != oldHandle && others.size() < 100)
            others.push_back(handle);
        for (const SOCKET other : others)
            closesocket(other);
        closesocket(std::exchange(peer, Connect(handle)));
        reactor.RegisterHandler(this, READ_MASK);
        reopened = true;
        return kHandled;
    };

    REQUIRE(Register(READ_MASK) == RV_OK);
    SUBCASE("replaced while the event waits") {
        test::RunOn(thread, [&] {
            PostEvent(FD_CLOSE, WSAECONNRESET);
            reopen();
        });
    }
    SUBCASE("replaced by the read that precedes the close") {
        onInput = [&] { return reopened ? Read() : reopen(); };
        test::RunOn(thread, [&] {
            PostEvent(FD_CLOSE);
            PeerSends("last words");
        });
    }
    REQUIRE(Await([&] { return reopened.load(); }));
    REQUIRE(handle == oldHandle);

    send(peer, "hello", 5, 0);
    CHECK(Await([&] { return received == "hello" || !closedWith.empty(); }));
    CHECK(closedWith.empty());
}

TEST_CASE_FIXTURE(Connection, "a socket that is registered anew loses neither its data nor its close") {
    std::string data;
    bool reset = false;
    SUBCASE("data, then a close") {
        data = "last words";
    }
    SUBCASE("a close alone") {}
    SUBCASE("a reset") {
        reset = true;
    }

    REQUIRE(Register(READ_MASK) == RV_OK);
    CHECK(test::RunOn(thread, [&] {
        PeerSends(data);
        const linger abortive{reset, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof(abortive));
        ClosePeer();
        const bool queued = test::WaitUntil([] {
            MSG message;
            return PeekMessageA(&message, nullptr, WM_USER + 31, WM_USER + 31, PM_REMOVE) &&
                   (WSAGETSELECTEVENT(message.lParam) & (FD_READ | FD_CLOSE));
        });
        reactor.RemoveHandler(this);
        return queued && reactor.RegisterHandler(this, READ_MASK) == RV_OK;
    }));
    REQUIRE(Await([&] { return !closedWith.empty(); }));
    CHECK(received == data);
}

TEST_CASE("a long queue is handled five messages at a time, with timers in between") {
    struct Sink : CTimerWrapperSink {
        void OnTimer(CTimerWrapper*) override { order += '|'; }
        std::string order;
    } sink;
    CTimerWrapper timer;
    CThreadWrapper* main = test::StartRavlin().GetMainThread();
    for (int i = 0; i < 12; ++i) {
        PostCall(main, [&] {
            sink.order += 'm';
            timer.Schedule(&sink, CTimeValueWrapper::s_zero, 1);
        });
    }
    REQUIRE(test::PumpUntil([&] { return main->GetMsgQueue()->GetPendingNum() == 0; }));
    CHECK(sink.order == "mmmmm|mmmmm|mm|");
}

TEST_CASE("a queue whose wake-up Windows refused is not deaf for ever") {
    CThreadWrapper* thread = test::StartRavlin().GetMainThread();
    static int s_handled = 0;
    {
        decltype(&PostMessageA) real = nullptr;
        const test::CImportHook fullWindowQueue(nullptr, "PostMessageA", real, RefuseToPost);
        REQUIRE(PostCall(thread, [] { ++s_handled; }) == RV_OK);
    }
    REQUIRE(PostCall(thread, [] { ++s_handled; }) == RV_OK);
    CHECK(test::PumpUntil([] { return s_handled == 2; }));
    CHECK(test::Contains(test::ReadLog(), "PostMessage() failed! err=1816"));
}

TEST_CASE("a network thread tells its guest when it ends") {
    struct Guest : IThreadGuest {
        void OnHostThreadEnd() override { toldOn.push_back(GetCurrentThreadId()); }
        std::vector<DWORD> toldOn;
    } guest;
    test::StartRavlin();
    auto* thread = new CReactorThread;
    REQUIRE(thread->Initialize(std::make_unique<CWin32AsyncSelectReactor>()) == RV_OK);
    REQUIRE(thread->Create(CThreadManager::TT_NETWORK, CThreadManager::TF_JOINABLE) == RV_OK);
    const DWORD id = thread->GetId();
    test::RunOn(thread, [&] { thread->SetGuest(&guest); });

    thread->Stop();
    CHECK(thread->Join(test::kPatience.count()) == RV_OK);
    thread->Destory(RV_OK);
    CHECK(guest.toldOn == std::vector{id});
}
