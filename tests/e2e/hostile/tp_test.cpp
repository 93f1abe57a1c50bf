/*
 * Plays damaged streams and datagrams to TP connections and, apart from them, to the reliability
 * buffers. A scripted lower transport delivers the bytes, and Echo sits on top and sends messages
 * back, so that damage reaches the sending side too. Play fixes the order: connect, deliver,
 * disconnect, release. ReadIntoBuffers leaves the connection out and moves the clock itself
 * between datagrams.
 */
#include "Ravlin/tp/tptcp.h"
#include "Ravlin/tp/tpudp.h"
#include "tests/Ravlin/tp/scriptedlower.h"
#include "tests/Ravlin/tp/wire.h"
#include "tests/e2e/hostile/driver.h"
#include "tests/support/ravlin.h"

using namespace test;

namespace {

// Stands between the datagrams of an input.
const std::string kGap = "|";

// The user of a connection. It sends back what it gets, so that acknowledgements have something to work on.
struct Echo : IAcceptorConnectorSink, ITransportSink {
    void OnConnectIndication(int, ITransport* aTransport, IAcceptorConnectorId*) override {
        // This reference keeps the connection alive, so Play has to drop it before it can expect
        // the lower transport to be free.
        connection = aTransport;
        if (aTransport)
            aTransport->OpenWithSink(this);
    }
    void OnReceive(CDataPackage& aData, ITransport* aTransport) override {
        Expect(!hasEnded, "nothing arrives after the end");
        hasReceived = true;
        // A transport without this kind of send answers that it is not implemented, and then the
        // plain send takes over.
        if (aTransport->SendDataByUDP(aData, UDP_SEND_RELIABLE, 0) == RV_ERROR_NOT_IMPLEMENTED)
            aTransport->SendData(aData);
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int aReason, ITransport*) override {
        Expect(!std::exchange(hasEnded, true), "a connection ends once");
        wasRefused = aReason == RV_ERROR_NOT_AVAILABLE;
    }

    // True when messages came through and nothing was refused.
    bool Play(CSmartPointerT<CTPBase> aConnection, const std::vector<std::string_view>& aArrivals) {
        aConnection->OnConnectIndication(RV_OK, &lower, nullptr);
        for (const std::string_view bytes : aArrivals) {
            CDataPackage package(Guard(bytes));
            // A connection that ends midway can take its sink away, and the remaining arrivals
            // then go nowhere.
            if (lower.sink)
                lower.sink->OnReceive(package, &lower);
        }
        aConnection->Disconnect(RV_OK);
        // The count below can reach 0 only when both pointers are let go: the parameter, and the
        // one that OnConnectIndication stored.
        aConnection.Reset();
        connection.Reset();
        Expect(lower.references == 0, "the lower transport is released");
        return hasReceived && !wasRefused;
    }

    // Declared before connection, and so destroyed after it.
    CScriptedLower lower;
    CSmartPointerT<ITransport> connection;
    bool hasReceived = false;
    bool hasEnded = false;
    bool wasRefused = false;
};

template <class Server>
bool Serve(const std::vector<std::string_view>& aArrivals) {
    Echo echo;
    const CSmartPointerT<TPListener> listener(new TPListener);
    listener->upperSink = &echo;
    listener->thread = CThreadManager::Instance()->GetMainThread();
    return echo.Play(CSmartPointerT<CTPBase>(new Server(*listener)), aArrivals);
}

bool ReadStream(std::string_view aInput, CMutator& aRandom) {
    std::vector<std::string_view> pieces = Cut(aInput, aRandom);
    // What follows the connect request waits for another arrival.
    pieces.push_back("\3");
    return Serve<CTcpTPServer>(pieces);
}

bool ReadServerDatagrams(std::string_view aInput, CMutator&) {
    // The bar is among the mutator's marks as well, so damage can split a datagram, and by
    // removing a bar it can join two.
    return Serve<CUdpTPServer>(Split(aInput, kGap));
}

bool ReadClientDatagrams(std::string_view aInput, CMutator&) {
    Echo echo;
    CThreadWrapper* const thread = CThreadManager::Instance()->GetMainThread();
    return echo.Play(CSmartPointerT<CTPBase>(new CUdpTPClient("", thread, &echo, nullptr)),
                     Split(aInput, kGap));
}

// Both buffers without a connection, which lets time pass between the datagrams.
struct Buffers : IUdpBufferOwner {
    void Transmit(CDataPackage& aPdu) override {
        TPPdu pdu;
        Expect(TakeDatagramPdu(aPdu, pdu) && aPdu.GetPackageLength() == 0, "what is sent is one whole PDU");
    }
    void OnReliableMessage(CDataPackage& aMessage) override {
        // A message that came through is encoded again and stored for sending, with one sequence
        // number for each PDU.
        for (CPackagePtr& pdu : EncodeReliableMessage(aMessage, nextSequence))
            sender.Add(std::move(pdu), nextSequence++, now);
    }
    void OnReliableProbe(const TPPdu& aPdu) override { receiver.SetNakDelay(aPdu.tick); }

    CUdpSendBuffer sender{*this};
    CUdpRecvBuffer receiver{*this};
    uint32_t nextSequence = 0;
    // About to wrap.
    uint32_t now = 0xFFFFF800;
};

bool ReadIntoBuffers(std::string_view aInput, CMutator& aRandom) {
    std::vector<std::string_view> datagrams = Split(aInput, kGap);
    Buffers buffers;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        // Swaps only with this datagram or a later one, so none is left out or fed twice.
        if (aRandom.OneIn(4))
            std::swap(datagrams[i], datagrams[i + aRandom.Below(datagrams.size() - i)]);
        CDataPackage datagram(Guard(datagrams[i]));
        TPPdu pdu;
        if (!TakeDatagramPdu(datagram, pdu))
            return false;
        if (pdu.type == TP_PDU_ACK || pdu.type == TP_PDU_NAK)
            buffers.sender.Ack(pdu, buffers.now);
        else if (buffers.receiver.RecvData(std::move(pdu), buffers.now) != RV_OK)
            return false;
        // The clock starts 2048 below the wrap and moves by at most 599, so it passes 0 with the
        // fourth datagram at the earliest.
        buffers.now += aRandom.Below(600);
        buffers.sender.OnTimer(buffers.now);
        buffers.receiver.OnTimer(buffers.now);
    }
    // The sequence moves only when the receiver has handed over a message, so this tells whether
    // one came through.
    return buffers.nextSequence > 0;
}

std::string Datagrams(const std::vector<std::string>& aPdus) {
    std::string input;
    for (const std::string& pdu : aPdus)
        input += pdu + kGap;
    return input;
}

} // namespace

TEST_CASE("TP withstands hostile streams and datagrams") {
    StartRavlin();
    const std::string upkeep = Hex("03 06") + U32(1) + Hex("07") + U32(2) + Hex("0C") + U32(3) + U32(40) +
                               Hex("0D") + U32(4) + U32(20);
    const std::string messages = Data("short") + upkeep + Data(std::string(256, 'x')) + Disconn(0);
    // The message abcdef is spread over sequences 1 to 3 and arrives as 3, 1, 2, with its length
    // of 6 told in the first PDU. Sequence 0 comes twice, and 9 comes while 4 to 8 are missing.
    const std::string reliable =
        Datagrams({RData(0, "one"), RData(3, "ef"), RDataFirst(1, "ab", 6), RData(2, "cd"), RData(0, "one"),
                   Nak({0, 1}), Hex("0E") + U32(4) + U16(8) + U32(5) + U32(60), Ack(1, 0),
                   Hex("0F") + U32(5) + U16(8) + U32(6) + U32(30), RData(9, "early"), Ack(2)});
    // Datagrams ends each PDU with a gap, so the upkeep added after reliable forms a datagram of
    // its own.
    Attack({
        {"TP streams", ReadStream, {ConnReq("hello") + messages, ConnReq() + upkeep + Data("a") + Data("b")}},
        {"TP datagrams to a server",
         ReadServerDatagrams,
         {Datagrams({ConnReq("hello"), ConnReq("hello"), messages}), ConnReq() + upkeep + kGap + reliable}},
        {"TP datagrams to a client",
         ReadClientDatagrams,
         {Datagrams({Data("early"), ConnResp(), messages}), ConnResp() + kGap + reliable + upkeep}},
        {"TP reliability buffers", ReadIntoBuffers, {reliable}},
    });
}
