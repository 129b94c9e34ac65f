#pragma once

#include "core/capture/address_policy.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

class QHostInfo;
class QTcpSocket;

namespace lumiclip {

// What the egress point has done, read from any thread.
struct EgressCounters {
    std::atomic<quint64> connected{0};
    // Destinations the policy refused: the browser asked for a private address.
    std::atomic<quint64> refused{0};
    std::atomic<quint64> failed{0};
};

// One connection of the browser to the egress point: its SOCKS5 greeting and CONNECT request (no
// authentication, no BIND, no UDP), the destination checked against the policy with the name resolved
// here, once, and then the bytes relayed both ways to exactly the address that was checked. Deletes
// itself when either side closes.
class EgressTunnel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EgressTunnel)

public:
    // Resolves a name and calls back with the outcome, never once context is gone; QHostInfo's
    // lookup when empty.
    using Resolver = std::function<void(const QString& name, QObject* context,
                                        std::function<void(const QHostInfo&)> resolved)>;

    // Takes the browser's socket (reparented to the tunnel).
    EgressTunnel(QTcpSocket* client, const AddressPolicy& policy, EgressCounters* counters,
                 Resolver resolver = {}, QObject* parent = nullptr);
    ~EgressTunnel() override;

    // Longest the greeting and request may take, and a connection to the destination.
    static constexpr int kHandshakeMs = 10000;
    static constexpr int kConnectMs = 15000;

    // The SOCKS5 reply codes we answer with.
    enum Reply : char {
        kSucceeded = 0x00,
        kGeneralFailure = 0x01,
        kNotAllowed = 0x02,
        kHostUnreachable = 0x04,
        kConnectionRefused = 0x05,
        kTimedOut = 0x06,
        kCommandNotSupported = 0x07,
        kAddressTypeNotSupported = 0x08,
    };

private:
    enum class State { Greeting, Request, Resolving, Connecting, Relaying, Closing };

    void onClientReadable();
    void readGreeting();
    void readRequest();
    void checkDestination(const QString& host, quint16 port);
    void onResolved(const QHostInfo& info, bool judge);
    void connectNext();
    void onUpstreamConnected();
    void pump(QTcpSocket* from, QTcpSocket* to);
    void refuse(Reply code);
    void finish();

    QTcpSocket* m_client;
    QTcpSocket* m_upstream = nullptr;
    AddressPolicy m_policy;
    EgressCounters* m_counters;
    Resolver m_resolver;
    State m_state = State::Greeting;
    QByteArray m_buffer;
    QList<QHostAddress> m_addresses;
    quint16 m_port = 0;
    int m_lookupId = -1;
    QTimer m_deadline;
};

}  // namespace lumiclip
