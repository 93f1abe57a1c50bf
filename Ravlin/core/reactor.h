#pragma once

class CThreadWrapper;

enum EventMask : int {
    NULL_MASK = 0,
    ACCEPT_MASK = 0x1,
    CONNECT_MASK = 0x2,
    READ_MASK = 0x4,
    WRITE_MASK = 0x8,
    ALL_EVENTS_MASK = 0x3f,
    SHOULD_CALL = 0x40,
    CLOSE_MASK = 0x80,
    EVENTQUEUE_MASK = 0x100,
};

constexpr int OS_INVALID_HANDLE = -1;

// Receives the events of one socket, on the reactor's thread.
class IEventHandler {
public:
    // The results of OnInput and OnOutput. After a failure the reactor removes the handler and calls OnClose.
    static constexpr int kHandled = 0;
    static constexpr int kFailed = -1;
    static constexpr int kBlocked = -2;

    virtual int GetHandle() const { return OS_INVALID_HANDLE; }

    // For ACCEPT_MASK and READ_MASK.
    virtual int OnInput(int /*aHandle*/) { return kFailed; }

    // For CONNECT_MASK and WRITE_MASK.
    virtual int OnOutput(int /*aHandle*/) { return kFailed; }

    virtual int OnException(int /*aHandle*/) { return kFailed; }

    // The reactor has removed the handler: the socket closed, reported an error (a failed connect included),
    // or the handler failed. aMask holds the events it was registered for. Closing the socket is up to the
    // handler.
    virtual int OnClose(int /*aHandle*/, int /*aMask*/) { return kFailed; }

    virtual ~IEventHandler() = default;
};

// Watches the sockets of one network thread. Only NotifyHandler and StopEventLoop may be called from another
// thread. Handlers are borrowed; each must be removed before its socket is closed, and may remove or delete
// itself from inside any callback.
class IACEReactor {
public:
    virtual int Open(CThreadWrapper* inBindThread) = 0;

    // Makes the socket non-blocking. RV_ERROR_FOUND is a success too: the socket's earlier handler or mask
    // was replaced. An event that is not in the mask when it comes is dropped, not kept for later.
    virtual int RegisterHandler(IEventHandler* inEh, int inMask) = 0;

    // Takes events out of the mask, and forgets the handler when none is left. Never calls OnClose.
    virtual int RemoveHandler(IEventHandler* inEh, int inMask = ALL_EVENTS_MASK) = 0;

    // Queues an event for a handler, or for the thread's message queue if inEh is NULL.
    virtual int NotifyHandler(IEventHandler* inEh, int inMask) = 0;

    virtual int RunEventLoop() = 0;
    virtual int StopEventLoop() = 0;
    virtual int Close() = 0;
    virtual ~IACEReactor() = default;
};
