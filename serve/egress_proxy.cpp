#include "serve/egress_proxy.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

namespace lumiclip {

EgressProxy::EgressProxy(AddressPolicy policy) : m_policy(std::move(policy)), m_anchor(new QObject) {
    m_thread.setObjectName(QStringLiteral("egress"));
    m_anchor->moveToThread(&m_thread);
}

EgressProxy::~EgressProxy() {
    stop();
    // The thread has ended: nothing of the anchor's runs any more.
    delete m_anchor;
}

bool EgressProxy::start(QString* error) {
    m_thread.start();
    bool listening = false;
    QString reason;
    QMetaObject::invokeMethod(
        m_anchor,
        [this, &listening, &reason] {
            // Made on the proxy's thread, so that the listener and every tunnel live there.
            m_server = new QTcpServer;
            m_server->setProxy(QNetworkProxy::NoProxy);
            m_server->setMaxPendingConnections(kMaxTunnels);
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
                while (QTcpSocket* client = m_server->nextPendingConnection()) {
                    if (m_server->findChildren<EgressTunnel*>(Qt::FindDirectChildrenOnly).size() >=
                        kMaxTunnels) {
                        client->abort();
                        client->deleteLater();
                        continue;
                    }
                    new EgressTunnel(client, m_policy, &m_counters, m_resolver, m_server);
                }
            });
            listening = m_server->listen(QHostAddress::LocalHost, 0);
            if (!listening) {
                reason = m_server->errorString();
            } else {
                m_port = m_server->serverPort();
            }
        },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        *error = QStringLiteral("the egress point cannot listen on 127.0.0.1: %1").arg(reason);
        stop();
    }
    return listening;
}

void EgressProxy::stop() {
    if (!m_thread.isRunning()) {
        return;
    }
    QMetaObject::invokeMethod(
        m_anchor,
        [this] {
            delete m_server;  // with its tunnels
            m_server = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QStringList EgressProxy::browserSwitches() const {
    return {QStringLiteral("--proxy-server=socks5://127.0.0.1:%1").arg(m_port),
            // Loopback goes around any proxy unless told otherwise.
            QStringLiteral("--proxy-bypass-list=<-loopback>"),
            // What a SOCKS5 proxy cannot carry is not sent at all: WebRTC's own UDP (its TURN and
            // candidates over TCP then come here), and QUIC.
            QStringLiteral("--force-webrtc-ip-handling-policy=disable_non_proxied_udp"),
            QStringLiteral("--disable-quic")};
}

}  // namespace lumiclip
