#pragma once

// Told once that something it waited for has ended. The topic names the notifier, which also says what the
// data is and on which thread the call comes. An observer is borrowed: it unregisters before it goes away.
class IObserver {
public:
    virtual void OnObserve(const char* aTopic, void* aData) = 0;
    virtual ~IObserver() = default;
};
