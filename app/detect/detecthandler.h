#pragma once

enum DetectType {
    DETECT_CPU = 0,
    DETECT_MEMORY = 1,
    DETECT_AUDIO = 2,
    DETECT_VIDEO = 3,
    DETECT_DISK = 4,
    DETECT_DISPLAY = 5,
    DETECT_SYSTEM = 6,
    DETECT_NET_ADAPTER = 7,
    DETECT_IP_SITE = 8,
    DETECT_SERVER_NET = 9,
    DETECT_PROCESS = 10,
};

// One check of a detection run, used for that run only.
// It is made, started, stopped and deleted on the user-interface thread; DoDetect alone runs on the detection
// thread. Its results are public members, which the user-interface thread reads once the check has finished.
// A check that could not find something out leaves that result empty or zero.
class IDetectHandler {
public:
    virtual ~IDetectHandler() = default;

    // The check's DetectType.
    virtual int GetType() const = 0;

    // Runs the check, or waits for its background work. Answers 1 on success and 0 on failure.
    virtual int DoDetect() = 0;

    virtual int Reserved() { return 0; }

    // 1 for a check that works in the background from the start of the run.
    virtual int IsAsync() const { return 0; }

    // Starts the background work. Answers 1 on success and 0 on failure.
    virtual int StartAsync() { return 1; }

    // Stops the background work and releases a DoDetect that waits for it. May be called repeatedly.
    virtual void StopAsync() {}
};
