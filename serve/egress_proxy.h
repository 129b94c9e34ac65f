#pragma once

#include "core/capture/address_policy.h"
#include "serve/egress_tunnel.h"

#include <QString>
#include <QThread>

#include <memory>

class QTcpServer;

namespace lumiclip {

// The one way out of the service's own browser to the network: a SOCKS5 endpoint on 127.0.0.1 that the
// browser is given as its proxy for every connection it makes (its pages', its workers', and what it
// fetches for them itself). Each destination is checked where the connection is made: the name is
// resolved here, once, the address judged by the policy, and exactly that address connected, so an
// answer that changes between a check and a connection never matters. It runs on a thread of its own:
// a page's bytes never wait for the engine's event loop.
class EgressProxy final {
public:
    explicit EgressProxy(AddressPolicy policy);
    ~EgressProxy();
    EgressProxy(const EgressProxy&) = delete;
    EgressProxy& operator=(const EgressProxy&) = delete;

    // Replaces how names are resolved (tests), before start().
    void setResolver(EgressTunnel::Resolver resolver) { m_resolver = std::move(resolver); }
    // Listens on a free port of 127.0.0.1; false with *error when it cannot.
    bool start(QString* error);
    // Closes the listener and every tunnel, and ends the thread.
    void stop();
    quint16 port() const { return m_port; }
    // The switches that send a browser's every connection here.
    QStringList browserSwitches() const;

    const EgressCounters& counters() const { return m_counters; }
    // At most this many tunnels at once; the next connection is closed at once.
    static constexpr int kMaxTunnels = 1024;

private:
    AddressPolicy m_policy;
    EgressCounters m_counters;
    EgressTunnel::Resolver m_resolver;
    QThread m_thread;
    // Lives on the proxy's thread: what runs there is invoked through it.
    QObject* m_anchor;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
};

}  // namespace lumiclip
