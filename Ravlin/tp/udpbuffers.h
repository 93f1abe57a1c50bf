#pragma once

#include "Ravlin/tp/packagequeue.h"
#include "Ravlin/tp/tppdu.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

// The connection that owns the two buffers. They have neither clock nor timer: it tells them the time, in
// millisecond ticks that may wrap. It may close inside any of these calls, but must keep the buffers.
class IUdpBufferOwner {
public:
    // Sends the PDU as one datagram, and may consume it.
    virtual void Transmit(CDataPackage& aPdu) = 0;
    virtual void OnReliableMessage(CDataPackage& aMessage) = 0;
    virtual void OnReliableProbe(const TPPdu& aPdu) = 0;

protected:
    ~IUdpBufferOwner() = default;
};

// How long an unacknowledged PDU may wait before it goes again: the smoothed round trip that the
// acknowledgements show plus four times its variation, never below kMinTimeoutMs, and doubled for each
// time that the same wait ran out, but by the doubling never beyond kMaxBackedOffMs. All in milliseconds.
class CResendClock {
public:
    static constexpr uint32_t kInitialTimeoutMs = 1000;
    static constexpr uint32_t kMinTimeoutMs = 200;
    static constexpr uint32_t kMaxTimeoutMs = 60000;
    // A wait that doubles while nothing answers stops there, so that a PDU lost in an outage goes again
    // within that time of the path's return.
    static constexpr uint32_t kMaxBackedOffMs = 2000;
    // The timers of a network thread run no finer than this.
    static constexpr uint32_t kGranularityMs = 30;

    // The wait doubled so many times, but no longer than kMaxBackedOffMs unless it was so to begin with, and
    // never longer than kMaxTimeoutMs.
    static uint32_t Double(uint64_t aWait, uint32_t aTimes);

    // Takes the time from a PDU's only sending to its acknowledgement, and ends any doubling.
    void AddSample(uint32_t aRoundTrip);
    void BackOff();

    uint32_t GetTimeout() const;
    // How many times the timeout has doubled since the last measurement.
    uint32_t GetBackoff() const { return m_backoff; }
    // 0 before the first sample.
    uint32_t GetSmoothedRtt() const { return m_srtt8 / 8; }
    bool HasSample() const { return m_hasSample; }

private:
    bool m_hasSample = false;
    // Eight times the smoothed round trip, four times its variation.
    uint32_t m_srtt8 = 0;
    uint32_t m_rttvar4 = 0;
    uint32_t m_backoff = 0;
};

// Keeps reliable PDUs until the peer has acknowledged them, and sends them again when they are overdue or
// asked for. It never gives up on one. What it is given leaves as the window opens, never more than the
// window at once, and one PDU goes again on request at most once a round trip, however often it is asked
// for: one asked for again within that round trip goes once it is over, unless acknowledged by then. Each
// time it goes again on request, that wait doubles, up to CResendClock::kMaxBackedOffMs, until the
// acknowledged point moves: a receiver that asks again and again without getting it is cut off.
//
// Two clocks run while anything sent is unacknowledged, restarted whenever the acknowledged point moves.
// When the probe wait runs out first, the newest PDU goes again: a receiver that lost the last of what was
// sent learns of it, and one that has a gap names it on that arrival. When the resend clock runs out, the
// oldest goes again, and the newest with it.
//
// A receiver names a gap only on an arrival, and only once the gap is older than a patience of its own that
// the sender can but guess. So while more is unacknowledged than a receiver acknowledges at once when all of
// it has come, a silent receiver is missing something, and the probe goes again each probe wait until the
// acknowledged point moves; the wait doubles with the timeout.
class CUdpSendBuffer {
public:
    static constexpr uint32_t kNothingDue = UINT32_MAX;

    explicit CUdpSendBuffer(IUdpBufferOwner& aOwner) : m_pTP(&aOwner) {}

    // Whether another message may be added, of whatever length.
    bool HasRoom() const { return m_outstanding < kWindow; }

    // Keeps the PDU, and sends it when the window allows. Sequence numbers ascend.
    void Add(CPackagePtr aPdu, uint32_t aSequence, uint32_t aNow);

    // Takes an ACK or a NAK, and returns HasRoom.
    bool Ack(const TPPdu& aPdu, uint32_t aNow);

    // Resends what is overdue.
    void OnTimer(uint32_t aNow);

    // How long until OnTimer has something to do, or kNothingDue.
    uint32_t GetWait(uint32_t aNow) const;

    // The round trip that the connection measured.
    void SetRoundTrip(uint32_t aRtt);

    const CResendClock& GetClock() const { return m_clock; }

private:
    struct Stored {
        CPackagePtr pdu;
        uint32_t sequence;
        uint32_t length;
        uint32_t lastSent;
        uint32_t resends;
        // Of those on request since the acknowledged point last moved.
        uint32_t resendsAsked;
    };

    static constexpr uint32_t kWindow = 131072;

    // Gives whether the acknowledged point moved. A timely answer also measures the round trip.
    bool DropBelow(uint32_t aSequence, uint32_t aNow, bool aIsTimely);
    void ResendOldest(uint32_t aNow);
    void ResendListed(const std::vector<uint32_t>& aMissing, uint32_t aNow);
    // False when it went so lately that it may still be on its way.
    bool Resend(Stored& aStored, uint32_t aNow);
    // Sends what was asked for again too soon, once its round trip is over.
    void ResendAskedAgain(uint32_t aNow);
    uint32_t GetAskedAgainWait(uint32_t aNow) const;
    uint32_t GetResendGap(const Stored& aStored) const;
    // The one sent with that number, if it is unacknowledged, or null.
    const Stored* FindSent(uint32_t aSequence) const;
    void SendWhatFits(uint32_t aNow);
    void Send(Stored& aStored, uint32_t aNow);
    void SendAgain(Stored& aStored, uint32_t aNow);
    void RestartClocks(uint32_t aNow);
    bool HasInFlight() const { return m_stored.size() > m_unsent; }
    // Starts the probe wait, and says whether a probe is to go once it runs out.
    void ArmProbe(uint32_t aNow);
    Stored& Newest() { return m_stored[m_stored.size() - m_unsent - 1]; }
    uint32_t GetProbeWait() const;

    IUdpBufferOwner* const m_pTP;
    std::deque<Stored> m_stored;
    // The last ones in m_stored have not been sent yet.
    size_t m_unsent = 0;
    // Of all that are stored, and of those sent.
    uint64_t m_outstanding = 0;
    uint64_t m_inFlight = 0;
    CResendClock m_clock;
    // When the two clocks last started, and whether the probe is still to go.
    uint32_t m_resendFrom = 0;
    uint32_t m_probeFrom = 0;
    bool m_probeArmed = false;
    // The round trip that the connection measured, and how long a receiver lets a gap be before it names it.
    uint32_t m_rtt = 100;
    // The numbers of those asked for again while on their way, ascending.
    std::vector<uint32_t> m_askedAgain;
};

// Puts reliable PDUs back into order, joins fragments into messages, and tells the peer what has arrived and
// what is missing.
class CUdpRecvBuffer {
public:
    static constexpr uint32_t kTimerIntervalMs = 750;

    // PDUs wait for a gap to fill only this far ahead of it, and only up to this many bytes. The others are
    // dropped: they stay unacknowledged, so they come again.
    static constexpr uint32_t kMaxEarlyDistance = 2048;
    static constexpr uint32_t kMaxEarlyBytes = kMaxEarlyDistance * MAX_UDP_PACAKGE;

    explicit CUdpRecvBuffer(IUdpBufferOwner& aOwner) : m_pTP(&aOwner) {}

    // RV_ERROR_NOT_AVAILABLE when fragments exceed the length announced for their message. A PDU that was
    // had before is answered, at most once a NAK delay: its sender has missed the last answer.
    int RecvData(TPPdu aPdu, uint32_t aNow);

    // Derives from the round-trip time how long a gap may stay open before it is reported, and how long
    // after it is reported again. That second wait doubles each time the gap is reported again, up to the
    // interval of the acknowledgement timer, until a PDU not had before arrives; once it is that long, only
    // the first missing PDU is asked for again.
    void SetNakDelay(uint32_t aRtt);

    // Acknowledges or asks again, whatever has arrived since.
    void OnTimer(uint32_t aNow) { SendAckOrNak(true, aNow); }

    // While this holds, the owner calls AnswerLate every GetNakDelay: a gap is then reported in time even
    // when nothing arrives after it, and what has arrived in order is acknowledged within the delay, so
    // that a sender whose window is full goes on. The first fragment of a message tells how many follow,
    // so fragments missing at its end are reported too, once there is no gap before them and nothing new
    // has come for an interval of the acknowledgement timer.
    bool IsAnswerDue() const { return !m_early.empty() || m_bytesSinceAck > 0 || IsSentBeyond(); }
    uint32_t GetNakDelay() const { return static_cast<uint32_t>(m_nakDelay); }
    void AnswerLate(uint32_t aNow);

    // The owner could not take that PDU, which came before the connection was open. It is named as
    // missing, with all before it, until it comes again.
    void NoteDropped(uint32_t aSequence);

private:
    struct Early {
        TPPdu pdu;
        uint32_t arrival;
    };

    bool DeliverWhatIsReady(TPPdu aPdu);
    bool DeliverInOrder(TPPdu aPdu);
    void KeepEarly(TPPdu aPdu, uint32_t aNow);
    // Whether more is known to be sent than has come in order: the rest of a message whose first fragment
    // has come, or what was dropped.
    bool IsSentBeyond() const { return m_nextExpected < std::max(m_messageEnd, m_droppedEnd); }
    void NoteMessageEnd(const TPPdu& aPdu);
    void SendAckOrNak(bool aFromTimer, uint32_t aNow);
    // Gives whether there was anything to name.
    bool SendNak(const std::vector<uint32_t>& aMissing, uint32_t aNow);
    void SendAck(uint32_t aNow);
    std::vector<uint32_t> ListMissing(uint32_t aNow);
    uint32_t GetAskAgainWait() const;

    IUdpBufferOwner* const m_pTP;
    uint32_t m_nextExpected = 0;
    std::map<uint32_t, Early> m_early;
    uint32_t m_earlyBytes = 0;
    CPackageQueue m_message;
    // The length that m_message is to reach, 0 between messages.
    uint32_t m_messageLength = 0;
    uint32_t m_bytesSinceAck = 0;
    uint64_t m_nakDelay = 200;
    // When the last PDU not had before came, and one past the last fragment that the first fragments
    // received announce.
    uint32_t m_lastArrival = 0;
    uint32_t m_messageEnd = 0;
    // One past the last PDU that the owner dropped.
    uint32_t m_droppedEnd = 0;
    // When the last ACK or NAK went.
    uint32_t m_lastAnswer = 0;
    // When each missing number from m_nextExpected on was last reported.
    std::map<uint32_t, uint32_t> m_reported;
    // How many times a NAK reported again what it had reported before, since the last new arrival.
    uint32_t m_nakRepeats = 0;
};
