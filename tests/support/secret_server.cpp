#include "support/secret_server.h"

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace lumiclip::test {

namespace {

const QByteArray kMagentaPage =
    "<!doctype html><body style='margin:0;height:100vh;background:#ff00ff'>secret</body>";

}  // namespace

SecretServer::SecretServer() : m_anchor(new QObject) {
    m_anchor->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_anchor,
        [this] {
            // TCP and UDP on one port number: a free TCP port whose UDP twin is free too.
            for (int attempt = 0; attempt < 50 && m_port == 0; ++attempt) {
                auto* tcp = new QTcpServer(m_anchor);
                if (!tcp->listen(QHostAddress::LocalHost, 0)) {
                    delete tcp;
                    continue;
                }
                auto* udp = new QUdpSocket(m_anchor);
                if (!udp->bind(QHostAddress::LocalHost, tcp->serverPort())) {
                    delete udp;
                    delete tcp;
                    continue;
                }
                m_port = tcp->serverPort();
                std::shared_ptr<Counts> counts = m_counts;
                QObject::connect(udp, &QUdpSocket::readyRead, udp, [udp, counts] {
                    while (udp->hasPendingDatagrams()) {
                        udp->receiveDatagram();
                        counts->datagrams++;
                    }
                });
                QObject::connect(tcp, &QTcpServer::newConnection, tcp, [tcp, counts] {
                    while (QTcpSocket* socket = tcp->nextPendingConnection()) {
                        counts->connections++;
                        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                            if (!socket->readAll().isEmpty()) {
                                socket->write(
                                    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                    QByteArray::number(kMagentaPage.size()) +
                                    "\r\nConnection: close\r\n\r\n" + kMagentaPage);
                                socket->disconnectFromHost();
                            }
                        });
                    }
                });
            }
        },
        Qt::BlockingQueuedConnection);
}

SecretServer::~SecretServer() {
    QMetaObject::invokeMethod(
        m_anchor, [this] { qDeleteAll(m_anchor->children()); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_anchor;
}

}  // namespace lumiclip::test
